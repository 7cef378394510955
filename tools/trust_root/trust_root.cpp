// trust_root add|remove CERT.der: puts the certificate into the local machine's root store,
// or takes it out again. Exit status 0 on success; a line on standard error otherwise.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

static int fail(const char *step) {
    fprintf(stderr, "trust_root: %s failed: error %lu\n", step, GetLastError());
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3 || (strcmp(argv[1], "add") != 0 && strcmp(argv[1], "remove") != 0)) {
        fprintf(stderr, "usage: trust_root add|remove CERT.der\n");
        return 2;
    }
    FILE *file = fopen(argv[2], "rb");
    if (!file) return fail("fopen");
    std::vector<unsigned char> der;
    unsigned char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof(buffer), file)) > 0;) der.insert(der.end(), buffer, buffer + got);
    fclose(file);

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (!store) return fail("CertOpenStore");
    int status = 0;
    if (strcmp(argv[1], "add") == 0) {
        if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), (DWORD)der.size(),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            status = fail("CertAddEncodedCertificateToStore");
        }
    } else {
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
        if (!wanted) {
            status = fail("CertCreateCertificateContext");
        } else {
            PCCERT_CONTEXT found =
                CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
            // Deleting frees the context it is given.
            if (found && !CertDeleteCertificateFromStore(found)) status = fail("CertDeleteCertificateFromStore");
            // NOTE: Wine's registry store forgets the certificate but keeps its key, and the
            // next opening of the store reads it again: the key goes too (where Windows
            // keeps the local machine's roots, by the certificate's SHA-1).
            BYTE sha1[20];
            DWORD sha1_size = sizeof(sha1);
            if (status == 0 && CertGetCertificateContextProperty(wanted, CERT_SHA1_HASH_PROP_ID, sha1, &sha1_size)) {
                wchar_t key[128] = L"Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\";
                size_t at = wcslen(key);
                for (DWORD i = 0; i < sha1_size; i++) swprintf(key + at + 2 * i, 3, L"%02X", sha1[i]);
                LSTATUS deleted = RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
                if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
                    SetLastError((DWORD)deleted);
                    status = fail("RegDeleteKeyW");
                }
            }
            CertFreeCertificateContext(wanted);
        }
    }
    CertCloseStore(store, 0);
    return status;
}
