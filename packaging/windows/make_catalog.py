#!/usr/bin/env python3
"""Makes the catalog of the speaker-access driver package at build time.

The catalog is what Windows checks a driver package's files against: a PKCS#7 SignedData
around a catalog trust list that names each file of the package by its hash. Ours lists one
file, the INF, twice: by its SHA-1 and by its SHA-256 hash (Windows looks a flat file up by
either). It is written unsigned; dormane-access.exe signs it on the user's computer with a
certificate made there, or the build signs it when it is given a certificate.

The output depends on nothing but the INF: the list's date is the INF's DriverVer date and its
identifier comes from the INF's hash, so two builds of the same INF give the same bytes.

usage: make_catalog.py --inf dormane-winusb.inf --out dormane-winusb.cat
       [--hardware-id 'USB\\VID_0D8C&PID_0082&MI_02']   (default: the one the INF's models name)
"""

import argparse
import datetime
import hashlib
import os
import re
import sys

from asn1crypto import core

OID_SIGNED_DATA = "1.2.840.113549.1.7.2"
OID_CTL = "1.3.6.1.4.1.311.10.1"
OID_CATALOG_LIST = "1.3.6.1.4.1.311.12.1.1"
OID_CATALOG_LIST_MEMBER = "1.3.6.1.4.1.311.12.1.2"
OID_CAT_NAMEVALUE = "1.3.6.1.4.1.311.12.2.1"
OID_CAT_MEMBERINFO = "1.3.6.1.4.1.311.12.2.2"
OID_SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
OID_SPC_CAB_DATA = "1.3.6.1.4.1.311.2.1.25"  # a flat file's data, as catalogs name an INF
OID_SHA1 = "1.3.14.3.2.26"
OID_SHA256 = "2.16.840.1.101.3.4.2.1"

# The subject interface package that hashes a flat file (an INF) as a whole.
FLAT_FILE_SUBJECT = "{DE351A42-8E59-11D0-8C47-00C04FC295EE}"
# Authenticated, name and value as text: how catalog attributes are written.
NAME_VALUE_FLAGS = 0x10010001
MEMBER_CERT_VERSION = 0x200
# Windows 7 to 11 (the major.minor of each, platform 2: NT).
OS_ATTR = "2:6.1,2:6.2,2:6.3,2:10.0"
OS_LIST = "10_X64,10_ARM64"
OBSOLETE_LINK = "<<<Obsolete>>>"


class AlgorithmIdentifier(core.Sequence):
    _fields = [
        ("algorithm", core.ObjectIdentifier),
        ("parameters", core.Any, {"optional": True}),
    ]


class DigestInfo(core.Sequence):
    _fields = [("digest_algorithm", AlgorithmIdentifier), ("digest", core.OctetString)]


class SpcString(core.Choice):
    _alternatives = [
        ("unicode", core.BMPString, {"implicit": 0}),
        ("ascii", core.IA5String, {"implicit": 1}),
    ]


class SpcLink(core.Choice):
    _alternatives = [
        ("url", core.IA5String, {"implicit": 0}),
        ("moniker", core.Any, {"implicit": 1}),
        ("file", SpcString, {"explicit": 2}),
    ]


class SpcAttributeTypeAndOptionalValue(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("value", core.Any, {"optional": True})]


class SpcIndirectDataContent(core.Sequence):
    _fields = [("data", SpcAttributeTypeAndOptionalValue), ("message_digest", DigestInfo)]


class CatNameValue(core.Sequence):
    _fields = [("tag", core.BMPString), ("flags", core.Integer), ("value", core.OctetString)]


class CatMemberInfo(core.Sequence):
    _fields = [("subject_guid", core.BMPString), ("cert_version", core.Integer)]


class AttributeValues(core.SetOf):
    _child_spec = core.Any


class Attribute(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("values", AttributeValues)]


class Attributes(core.SetOf):
    _child_spec = Attribute


class TrustedSubject(core.Sequence):
    _fields = [("identifier", core.OctetString), ("attributes", Attributes, {"optional": True})]


class TrustedSubjects(core.SequenceOf):
    _child_spec = TrustedSubject


class Extension(core.Sequence):
    _fields = [("extn_id", core.ObjectIdentifier), ("extn_value", core.OctetString)]


class Extensions(core.SequenceOf):
    _child_spec = Extension


class SubjectUsage(core.SequenceOf):
    _child_spec = core.ObjectIdentifier


class CertificateTrustList(core.Sequence):
    _fields = [
        ("subject_usage", SubjectUsage),
        ("list_identifier", core.OctetString),
        ("this_update", core.UTCTime),
        ("subject_algorithm", AlgorithmIdentifier),
        ("trusted_subjects", TrustedSubjects),
        ("extensions", Extensions, {"explicit": 0, "optional": True}),
    ]


def tlv(tag, content):
    """One DER element: tag byte, definite length, content."""
    length = len(content)
    if length < 0x80:
        head = bytes([length])
    else:
        octets = length.to_bytes((length.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(octets)]) + octets
    return bytes([tag]) + head + content


def content_info(content_type, content_der):
    """PKCS#7 ContentInfo: the content itself under [0] EXPLICIT, not wrapped in an OCTET
    STRING as CMS would (asn1crypto does not tag an ANY field, so this is written by hand)."""
    return tlv(0x30, core.ObjectIdentifier(content_type).dump() + tlv(0xA0, content_der))


def utf16z(text):
    """Text as catalogs keep it: UTF-16LE with its terminating zero."""
    return (text + "\0").encode("utf-16-le")


def name_value(tag, value):
    return CatNameValue(
        {"tag": tag, "flags": NAME_VALUE_FLAGS, "value": utf16z(value)}
    ).dump()


def driver_date(inf_text):
    """The date of the INF's DriverVer line (mm/dd/yyyy), midnight UTC."""
    match = re.search(r"^\s*DriverVer\s*=\s*(\d{1,2})/(\d{1,2})/(\d{4})", inf_text, re.M | re.I)
    if not match:
        raise ValueError("the INF has no DriverVer date")
    month, day, year = (int(g) for g in match.groups())
    return datetime.datetime(year, month, day, tzinfo=datetime.timezone.utc)


def model_hardware_ids(inf_text):
    """The hardware IDs the INF's model lines name (desc = install section, hardware ID)."""
    return sorted(
        {m.group(1).upper() for m in re.finditer(r"^%\w+%\s*=\s*\w+\s*,\s*(\S+)\s*$", inf_text, re.M)}
    )


def catalog_file_name(inf_text):
    match = re.search(r"^\s*CatalogFile\s*=\s*(\S+)", inf_text, re.M | re.I)
    return match.group(1) if match else None


def member(inf_name, algorithm_oid, digest):
    indirect = SpcIndirectDataContent(
        {
            "data": {
                "type": OID_SPC_CAB_DATA,
                "value": SpcLink(name="file", value=SpcString(name="unicode", value=OBSOLETE_LINK)),
            },
            "message_digest": {
                "digest_algorithm": {"algorithm": algorithm_oid, "parameters": core.Null()},
                "digest": digest,
            },
        }
    )
    attributes = [
        {"type": OID_CAT_NAMEVALUE, "values": [core.Any.load(name_value("File", inf_name))]},
        {"type": OID_CAT_NAMEVALUE, "values": [core.Any.load(name_value("OSAttr", OS_ATTR))]},
        {
            "type": OID_CAT_MEMBERINFO,
            "values": [
                core.Any.load(
                    CatMemberInfo(
                        {"subject_guid": FLAT_FILE_SUBJECT, "cert_version": MEMBER_CERT_VERSION}
                    ).dump()
                )
            ],
        },
        {"type": OID_SPC_INDIRECT_DATA, "values": [core.Any.load(indirect.dump())]},
    ]
    # The member's tag is its hash as upper-case hexadecimal text.
    return {"identifier": utf16z(digest.hex().upper()), "attributes": attributes}


def make_catalog(inf_bytes, inf_name, hardware_id):
    inf_text = inf_bytes.decode("ascii")
    sha1 = hashlib.sha1(inf_bytes).digest()
    sha256 = hashlib.sha256(inf_bytes).digest()
    members = [
        member(inf_name.lower(), OID_SHA1, sha1),
        member(inf_name.lower(), OID_SHA256, sha256),
    ]
    # Windows keeps a catalog's members sorted by tag.
    members.sort(key=lambda m: m["identifier"])
    ctl = CertificateTrustList(
        {
            "subject_usage": [OID_CATALOG_LIST],
            "list_identifier": sha256[:16],
            "this_update": driver_date(inf_text),
            "subject_algorithm": {"algorithm": OID_CATALOG_LIST_MEMBER, "parameters": core.Null()},
            "trusted_subjects": members,
            "extensions": [
                {"extn_id": OID_CAT_NAMEVALUE, "extn_value": name_value("HWID1", hardware_id.lower())},
                {"extn_id": OID_CAT_NAMEVALUE, "extn_value": name_value("OS", OS_LIST)},
            ],
        }
    )
    # Unsigned: no digest algorithm, no certificate, no signer yet.
    signed = tlv(
        0x30,
        core.Integer(1).dump()
        + tlv(0x31, b"")
        + content_info(OID_CTL, ctl.dump())
        + tlv(0x31, b""),
    )
    return content_info(OID_SIGNED_DATA, signed)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inf", required=True, help="the driver package's INF")
    parser.add_argument("--hardware-id", help="the hardware ID the INF matches (default: its own)")
    parser.add_argument("--out", required=True, help="the catalog to write")
    args = parser.parse_args(argv)
    with open(args.inf, "rb") as f:
        inf_bytes = f.read()
    inf_text = inf_bytes.decode("ascii")
    named = catalog_file_name(inf_text)
    if named is None or named.lower() != os.path.basename(args.out).lower():
        sys.exit(f"make_catalog: the INF names the catalog {named}, not {os.path.basename(args.out)}")
    ids = model_hardware_ids(inf_text)
    if len(ids) != 1:
        sys.exit(f"make_catalog: the INF's models name {ids or 'no hardware ID'}, not one")
    hardware_id = args.hardware_id or ids[0]
    if hardware_id.upper() != ids[0]:
        sys.exit(f"make_catalog: the INF matches {ids[0]}, not {hardware_id}")
    data = make_catalog(inf_bytes, os.path.basename(args.inf), hardware_id)
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main(sys.argv[1:])
