#!/usr/bin/env python3
"""The driver package's catalog, checked from outside the tool that makes it.

The catalog is read back with a schema-free DER walk (not the tool's own classes), so that a
fault in how the tool lays the structure out shows here. Checked: the PKCS#7 and trust-list
layout Windows reads, one member per hash whose tag and digest are the INF's SHA-1 and
SHA-256, that two runs give the same bytes, that osslsigncode signs it with a throwaway
certificate and then verifies both the signature and the INF against it, and that an INF
changed by one byte no longer matches, neither here nor for osslsigncode.

usage: check_catalog.py TOOL INF HARDWARE_ID [BUILT_CATALOG]
  BUILT_CATALOG, when given, is the catalog the build made; it must equal a fresh one.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from asn1crypto import core

OID_SIGNED_DATA = "1.2.840.113549.1.7.2"
OID_CTL = "1.3.6.1.4.1.311.10.1"
OID_CATALOG_LIST = "1.3.6.1.4.1.311.12.1.1"
OID_CATALOG_LIST_MEMBER = "1.3.6.1.4.1.311.12.1.2"
OID_CAT_NAMEVALUE = "1.3.6.1.4.1.311.12.2.1"
OID_SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
DIGEST_OIDS = {"1.3.14.3.2.26": "sha1", "2.16.840.1.101.3.4.2.1": "sha256"}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def walk(der):
    """Splits der into its top-level elements, each as a tuple
    (class, tag, constructed, contents, children); children of constructed ones are walked."""
    out = []
    pos = 0
    while pos < len(der):
        first = der[pos]
        cls, constructed, tag = first >> 6, bool(first & 0x20), first & 0x1F
        pos += 1
        length = der[pos]
        pos += 1
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(der[pos:pos + count], "big")
            pos += count
        contents = der[pos:pos + length]
        if len(contents) != length:
            raise ValueError("element runs past its container")
        pos += length
        out.append((cls, tag, constructed, contents, walk(contents) if constructed else []))
    return out


def oid(element):
    return core.ObjectIdentifier.load(bytes([0x06, len(element[3])]) + element[3]).dotted


def utf16z(element):
    text = element[3].decode("utf-16-le")
    if not text.endswith("\0"):
        raise ValueError("text without its terminating zero")
    return text[:-1]


def name_values(attribute_der):
    """CatNameValue: (BMPString tag, INTEGER flags, OCTET STRING value)."""
    seq = walk(attribute_der)[0]
    tag = seq[4][0][3].decode("utf-16-be")
    return tag, utf16z(seq[4][2])


def read_catalog(der):
    """Members as {tag: (digest algorithm, digest, {name: value})} and the catalog's own
    name-value attributes, from a signed or unsigned catalog."""
    top = walk(der)
    if len(top) != 1:
        raise ValueError("bytes after the catalog")
    content_info = top[0][4]
    if oid(content_info[0]) != OID_SIGNED_DATA:
        raise ValueError("not a PKCS#7 SignedData")
    explicit = content_info[1]
    if (explicit[0], explicit[1]) != (2, 0):
        raise ValueError("SignedData not under [0] EXPLICIT")
    signed = explicit[4][0][4]
    inner = signed[2][4]
    if oid(inner[0]) != OID_CTL:
        raise ValueError("the content is not a certificate trust list")
    if (inner[1][0], inner[1][1]) != (2, 0):
        raise ValueError("the trust list is not under [0] EXPLICIT")
    ctl = inner[1][4][0][4]
    if [oid(o) for o in ctl[0][4]] != [OID_CATALOG_LIST]:
        raise ValueError("the trust list is not a catalog list")
    if ctl[2][1] != 23:
        raise ValueError("the list's date is not a UTCTime")
    if oid(ctl[3][4][0]) != OID_CATALOG_LIST_MEMBER:
        raise ValueError("the members are not catalog list members")
    members = {}
    for subject in ctl[4][4]:
        tag = utf16z(subject[4][0])
        attributes = {}
        digest = None
        for attribute in subject[4][1][4]:
            kind = oid(attribute[4][0])
            value = encode(attribute[4][1][4][0])
            if kind == OID_CAT_NAMEVALUE:
                name, text = name_values(value)
                attributes[name] = text
            elif kind == OID_SPC_INDIRECT_DATA:
                indirect = walk(value)[0][4]
                digest_info = indirect[1][4]
                algorithm = DIGEST_OIDS.get(oid(digest_info[0][4][0]), "unknown")
                digest = (algorithm, digest_info[1][3])
        members[tag] = (digest, attributes)
    catalog_attributes = {}
    if len(ctl) > 5:
        for extension in ctl[5][4][0][4]:
            if oid(extension[4][0]) == OID_CAT_NAMEVALUE:
                name, text = name_values(extension[4][-1][3])
                catalog_attributes[name] = text
    return members, catalog_attributes, signed


def encode(element):
    """The DER of a walked element, rebuilt from its parts."""
    cls, tag, constructed, contents, _ = element
    first = (cls << 6) | (0x20 if constructed else 0) | tag
    length = len(contents)
    if length < 0x80:
        head = bytes([length])
    else:
        octets = length.to_bytes((length.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(octets)]) + octets
    return bytes([first]) + head + contents


def check_members(catalog_der, inf_bytes, inf_name, what):
    """True when the catalog lists inf_bytes by both hashes, each under its own tag."""
    members, _, _ = read_catalog(catalog_der)
    ok = True
    for name, function in (("sha1", hashlib.sha1), ("sha256", hashlib.sha256)):
        digest = function(inf_bytes).digest()
        tag = digest.hex().upper()
        if tag not in members:
            ok = False
            continue
        (algorithm, listed), attributes = members[tag]
        if (algorithm, listed) != (name, digest):
            fail(f"{what}: the member tagged {tag} holds {algorithm} {listed.hex()}")
            ok = False
        if attributes.get("File") != inf_name.lower():
            fail(f"{what}: the member tagged {tag} names the file {attributes.get('File')}")
            ok = False
    return ok


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def main(argv):
    tool, inf, hardware_id = argv[1:4]
    built = argv[4] if len(argv) > 4 else None
    inf_name = os.path.basename(inf)
    with open(inf, "rb") as f:
        inf_bytes = f.read()
    scratch = tempfile.mkdtemp(prefix="dormane-catalog-")
    try:
        cat_name = "dormane-winusb.cat"
        first = os.path.join(scratch, "a", cat_name)
        second = os.path.join(scratch, "b", cat_name)
        for out in (first, second):
            os.makedirs(os.path.dirname(out))
            # The tool takes the hardware ID from the INF's own models.
            made = run([sys.executable, tool, "--inf", inf, "--out", out])
            if made.returncode != 0:
                fail(f"the tool failed: {made.stderr.strip()}")
                return
        catalog = open(first, "rb").read()
        if catalog != open(second, "rb").read():
            fail("two runs over the same INF gave different catalogs")
        if built is not None and open(built, "rb").read() != catalog:
            fail(f"the catalog the build made ({built}) is not the one the INF gives")

        members, catalog_attributes, signed = read_catalog(catalog)
        if len(members) != 2:
            fail(f"the catalog lists {len(members)} members, not the INF's two hashes")
        if not check_members(catalog, inf_bytes, inf_name, "unsigned"):
            fail("the unsigned catalog does not list the INF by its SHA-1 and SHA-256")
        if catalog_attributes.get("HWID1") != hardware_id.lower():
            # HARDWARE_ID is the programs' own constant: the INF and its catalog must agree.
            fail(f"the catalog's HWID1 is {catalog_attributes.get('HWID1')}")
        for member_tag, (_, attributes) in members.items():
            if "2:10.0" not in attributes.get("OSAttr", "").split(","):
                fail(f"member {member_tag} is not for Windows 10 and 11: {attributes}")
        if signed[-1][4]:
            fail("the catalog as built already carries a signer")

        # A one-byte change of the INF is no longer what the catalog lists.
        changed_bytes = inf_bytes.replace(b"PnpLockdown = 1", b"PnpLockdown = 0")
        if changed_bytes == inf_bytes:
            fail("the INF has no 'PnpLockdown = 1' to change")
        if check_members(catalog, changed_bytes, inf_name, "changed INF"):
            fail("a changed INF still matches the catalog")

        # Signed with a throwaway certificate, as the helper signs it on the user's computer.
        key, cert = os.path.join(scratch, "key.pem"), os.path.join(scratch, "cert.pem")
        made = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=Dormane catalog test (throwaway)",
                    "-addext", "extendedKeyUsage=codeSigning",
                    "-addext", "keyUsage=digitalSignature"])
        if made.returncode != 0:
            fail(f"openssl could not make the throwaway certificate: {made.stderr.strip()}")
            return
        signed_path = os.path.join(scratch, "signed.cat")
        made = run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256",
                    "-in", first, "-out", signed_path])
        if made.returncode != 0:
            fail(f"osslsigncode did not sign the catalog: {made.stdout}{made.stderr}")
            return
        signed_catalog = open(signed_path, "rb").read()
        if not check_members(signed_catalog, inf_bytes, inf_name, "signed"):
            fail("the signed catalog lost the INF's hashes")
        checked = run(["osslsigncode", "verify", "-in", signed_path, "-CAfile", cert])
        if checked.returncode != 0 or "Signature verification: ok" not in checked.stdout:
            fail(f"osslsigncode does not verify the signed catalog: {checked.stdout[-400:]}")
        # osslsigncode hashes a file without a signature block of its own as a whole, the
        # way Windows hashes an INF, when it takes it for a script (.ps1).
        for label, content, want in (("the INF", inf_bytes, True),
                                     ("the changed INF", changed_bytes, False)):
            copy = os.path.join(scratch, "member.ps1")
            with open(copy, "wb") as f:
                f.write(content)
            checked = run(["osslsigncode", "verify", "-catalog", signed_path, "-in", copy,
                           "-CAfile", cert])
            if "Unrecognized file type" in checked.stdout + checked.stderr:
                # Debian 12's osslsigncode (2.5) hashes no script file; check_members above has
                # found the INF by its hashes already.
                print(f"note: this osslsigncode cannot look up {label} in a catalog")
                continue
            found = checked.returncode == 0 and "File is signed in catalog" in checked.stdout
            if found != want:
                fail(f"osslsigncode {'does not find' if want else 'finds'} {label} in the "
                     f"signed catalog: {checked.stdout[-300:]}")
        # Another signer's certificate is not trusted for it.
        other_key = os.path.join(scratch, "other-key.pem")
        other = os.path.join(scratch, "other.pem")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", other_key,
             "-out", other, "-days", "2", "-subj", "/CN=Someone else"])
        checked = run(["osslsigncode", "verify", "-in", signed_path, "-CAfile", other])
        if checked.returncode == 0:
            fail("the signed catalog verifies against a certificate that did not sign it")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except (ValueError, IndexError) as error:
        fail(f"the catalog cannot be read: {error}")
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")
