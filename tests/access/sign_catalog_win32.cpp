// The helper's own CryptoAPI steps on Windows (here: under wine), for check_signing.sh to
// judge with tools of its own: a key in memory and a self-signed code-signing certificate,
// the shipped catalog signed with it, the key destroyed (signing again must fail), and the
// certificate added to and deleted from the machine's Root and TrustedPublisher stores by its
// thumbprint, where a delete that did not take must be reported as failed.
//
// usage: access_sign_catalog PACKAGE_FOLDER SIGNED_CATALOG_OUT
// prints "thumbprint=HEX" and one line per failed expectation; exit status 0 when none failed.
#include "Access.h"
#include "AccessSystem.h"

#include <cstdio>
#include <fstream>

using namespace dormane::access;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: access_sign_catalog PACKAGE_FOLDER SIGNED_CATALOG_OUT\n");
        return 2;
    }
    int failures = 0;
    const auto expect = [&](bool ok, const char* what, uint32_t error = 0) {
        if (!ok) {
            std::printf("FAIL: %s (0x%08X)\n", what, static_cast<unsigned>(error));
            ++failures;
        }
        return ok;
    };
    std::unique_ptr<System> system = MakeRealSystem(argv[1]);
    uint32_t error = 0;
    std::string thumbprint;
    if (!expect(system->CreateSigningKey(kCertificateSubject, thumbprint, error),
                "the key and certificate", error))
        return 1;
    std::printf("thumbprint=%s\n", thumbprint.c_str());
    std::vector<uint8_t> catalog, signedCatalog, again;
    if (!expect(system->ReadPackageFile(kCatalogName, catalog, error), "reading the catalog",
                error) ||
        !expect(system->SignCatalog(catalog, signedCatalog, error), "signing the catalog", error))
        return 1;
    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(signedCatalog.data()),
               static_cast<std::streamsize>(signedCatalog.size()));
    system->DestroySigningKey();
    expect(!system->SignCatalog(catalog, again, error), "no signature once the key is destroyed");

    for (CertStore store : {CertStore::Root, CertStore::TrustedPublisher}) {
        const char* name = store == CertStore::Root ? "Root" : "TrustedPublisher";
        std::printf("store=%s\n", name);
        expect(!system->HasCertificate(store, thumbprint), "not in the store before");
        expect(system->AddCertificate(store, error), "added", error);
        expect(system->HasCertificate(store, thumbprint), "found by its thumbprint");
        // Never "deleted" while a store opened afresh still has it: wine keeps a deleted
        // certificate of a machine store, and the helper must say so rather than claim it gone.
        const bool deleted = system->DeleteCertificate(store, thumbprint, error);
        const bool gone = !system->HasCertificate(store, thumbprint);
        std::printf("deleted=%d gone=%d error=0x%08X\n", deleted, gone,
                    static_cast<unsigned>(error));
        expect(deleted == gone, "the delete's answer is what the store holds", error);
        if (gone)
            expect(system->DeleteCertificate(store, thumbprint, error),
                   "deleted again: nothing to do");
    }
    return failures == 0 ? 0 : 1;
}
