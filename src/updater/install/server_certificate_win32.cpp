// The server's certificate checked by the program itself on Windows: Schannel's session asked
// for the certificate, the chain built by crypt32 against the Windows root store and the
// TLS server policy checked for the host name. Owns the last accepted certificate, so a
// reused connection costs a comparison.
#define SECURITY_WIN32
#include <windows.h>

#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <string>

#define CURL_DISABLE_DEPRECATION
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "library.h"
#include "os.h"
#include "print.h"
#include "temporary_storage.h"
#include "updater_os_platform.h"

// secur32 and crypt32 as the check uses them; both are in the process already (libcurl's
// Schannel imports them), the lookup only takes a reference.
struct Certificate_Procedures {
    // Each pointer has the exact type of its Windows declaration through decltype, so the casts in
    // load_procedures and the calls in the checks are tied to the real signatures; none of them is
    // called unless load_procedures found all five.
    decltype(&::QueryContextAttributesW) QueryContextAttributesW;
    decltype(&::CertFreeCertificateContext) CertFreeCertificateContext;
    decltype(&::CertGetCertificateChain) CertGetCertificateChain;
    decltype(&::CertVerifyCertificateChainPolicy) CertVerifyCertificateChainPolicy;
    decltype(&::CertFreeCertificateChain) CertFreeCertificateChain;
};

// Shared by load_procedures and check_server_certificate_win32 for the whole process: filled on
// the first check and never reset.
struct Server_Certificate_State {
    // The lookup runs once: after a failed one, every later check is refused with load_error and
    // nothing is loaded again.
    bool looked_up = false;
    bool loaded = false;
    String load_error;
    Certificate_Procedures procedures = {};
    // The certificate last accepted, and for which host.
    std::string accepted_certificate;
    std::string accepted_host;
};
static Server_Certificate_State g_server_certificate;

static bool load_procedures() {
    Server_Certificate_State &state = g_server_certificate;
    // Later calls answer from the remembered verdict without touching the libraries again.
    if (state.looked_up) return state.loaded;
    state.looked_up = true;
    Library_Open secur32 = open_library("secur32.dll", Library_Search::SYSTEM);
    Library_Open crypt32 = open_library("crypt32.dll", Library_Search::SYSTEM);
    // The library handles are never closed in this file; the procedure pointers stored below come
    // from them.
    if (!secur32.handle || !crypt32.handle) {
        state.load_error = "secur32.dll or crypt32.dll could not be loaded";
        return false;
    }
    Certificate_Procedures &p = state.procedures;
    p.QueryContextAttributesW =
        (decltype(p.QueryContextAttributesW))library_procedure(secur32.handle, "QueryContextAttributesW");
    p.CertFreeCertificateContext =
        (decltype(p.CertFreeCertificateContext))library_procedure(crypt32.handle, "CertFreeCertificateContext");
    p.CertGetCertificateChain =
        (decltype(p.CertGetCertificateChain))library_procedure(crypt32.handle, "CertGetCertificateChain");
    p.CertVerifyCertificateChainPolicy = (decltype(p.CertVerifyCertificateChainPolicy))library_procedure(
        crypt32.handle, "CertVerifyCertificateChainPolicy");
    p.CertFreeCertificateChain =
        (decltype(p.CertFreeCertificateChain))library_procedure(crypt32.handle, "CertFreeCertificateChain");
    // All five must be found: check_chain and check_server_certificate_win32 call each one without
    // testing it, so one missing name fails the whole check.
    state.loaded = p.QueryContextAttributesW && p.CertFreeCertificateContext && p.CertGetCertificateChain &&
                   p.CertVerifyCertificateChainPolicy && p.CertFreeCertificateChain;
    if (!state.loaded) state.load_error = "secur32.dll or crypt32.dll lacks a procedure of the certificate check";
    return state.loaded;
}

// The builder is local, so its text is copied into temporary storage with tprint before it is
// returned.
static String hex_text(u64 value) {
    String_Builder text;
    append_hex(&text, value);
    return tprint("%", text.string());
}

// The policy's verdict in words, with the system's own text.
static String policy_error_text(DWORD error, String host) {
    const char *what = nullptr;
    // The policy errors are HRESULTs; each is cast to DWORD to compare with the status field. Any
    // code not listed gets the general text.
    switch (error) {
    case (DWORD)CERT_E_UNTRUSTEDROOT: what = "its CA is not trusted"; break;
    case (DWORD)CERT_E_CHAINING: what = "it does not lead to a trusted CA"; break;
    case (DWORD)CERT_E_EXPIRED: what = "it has expired or is not valid yet"; break;
    case (DWORD)CERT_E_CN_NO_MATCH: what = "it is made for another host name"; break;
    case (DWORD)CERT_E_WRONG_USAGE: what = "it is not for a TLS server"; break;
    case (DWORD)CERT_E_REVOKED: what = "it has been revoked"; break;
    default: what = "it did not pass the TLS server policy"; break;
    }
    String said = os_error_text((s64)error);
    // Only a host-name mismatch names the host, so the line reads "it is made for another host
    // name than <host>: <hex>, <system text>".
    if (error == (DWORD)CERT_E_CN_NO_MATCH) return tprint("% than %: %, %", what, host, hex_text(error), said);
    return tprint("%: %, %", what, hex_text(error), said);
}

// The chain's own trust errors that the policy check leaves standing: none of them may be.
static String chain_error_text(DWORD status) {
    // The flags are tested in this order and the first one set gives the text: a status with both
    // the time and the revocation flag reports only the time.
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) return "a certificate of its chain has expired or is not valid yet";
    if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return "its CA is not trusted";
    if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return "it does not lead to a trusted CA";
    if (status & CERT_TRUST_IS_REVOKED) return "a certificate of its chain has been revoked";
    return tprint("its chain has trust errors %", hex_text(status));
}

// A check with accepted left false and only the reason set.
static Certificate_Check refused(String reason) {
    Certificate_Check check;
    check.reason = reason;
    return check;
}

static Certificate_Check check_chain(PCCERT_CONTEXT certificate, String host) {
    const Certificate_Procedures &p = g_server_certificate.procedures;
    // A writable copy of the OID, because rgpszUsageIdentifier holds non-const strings.
    char server_use[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR uses[] = {server_use};
    CERT_CHAIN_PARA parameters = {};
    parameters.cbSize = sizeof(parameters);
    // AND with one identifier: the chain is built only for certificates allowed for TLS server
    // authentication.
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = uses;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The default engine: the Windows root store (with its updates of roots on demand),
    // and the intermediates the server sent in the session's store.
    if (!p.CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &parameters, 0, nullptr,
                                   &chain)) {
        // Read right after the failing call, before anything else can change it; no chain exists
        // yet, so none is freed on this path.
        s64 code = (s64)GetLastError();
        return refused(tprint("CertGetCertificateChain failed: code %, %", code, os_error_text(code)));
    }
    // The UTF-16 host lives in temporary storage, which must outlast the policy call below.
    const wchar_t *wide_host = (const wchar_t *)temp_utf16(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof(ssl);
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = (WCHAR *)wide_host;
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof(policy);
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof(status);
    Certificate_Check check;
    // Two ways to fail: the call itself fails (its error from GetLastError), or it succeeds and
    // gives its verdict in status.dwError.
    if (!p.CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
        s64 code = (s64)GetLastError();
        check = refused(tprint("CertVerifyCertificateChainPolicy failed: code %, %", code, os_error_text(code)));
    } else if (status.dwError != 0) {
        check = refused(policy_error_text(status.dwError, host));
    } else {
        // Nesting of validity periods means nothing for trust (libcurl ignores it too).
        DWORD errors = chain->TrustStatus.dwErrorStatus & ~(DWORD)CERT_TRUST_IS_NOT_TIME_NESTED;
        // Any remaining trust error refuses the certificate even though the SSL policy passed.
        if (errors) check = refused(chain_error_text(errors));
        else check.accepted = true;
    }
    // Freed on every path that built a chain, whatever the verdict.
    p.CertFreeCertificateChain(chain);
    return check;
}

static Certificate_Check check_server_certificate_win32(const curl_tlssessioninfo *session, String host) {
    // internals is taken as Schannel's context handle, so any other backend, or a missing handle,
    // is refused before anything is loaded.
    if (session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals) {
        return refused(tprint("the TLS session is not Schannel's (backend %)", (s64)session->backend));
    }
    if (!load_procedures()) return refused(g_server_certificate.load_error);
    const Certificate_Procedures &p = g_server_certificate.procedures;
    PCCERT_CONTEXT certificate = nullptr;
    SECURITY_STATUS queried =
        p.QueryContextAttributesW((PCtxtHandle)session->internals, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
    // A failed query is refused with the status in hex and the system's text for it.
    if (queried != SEC_E_OK || !certificate) {
        return refused(tprint("the server's certificate could not be read from the session: %, %",
                              hex_text((DWORD)queried), os_error_text((s64)(DWORD)queried)));
    }
    // The encoded bytes are copied so they can still be compared and cached after the context is
    // freed below.
    std::string encoded((const char *)certificate->pbCertEncoded, certificate->cbCertEncoded);
    Server_Certificate_State &state = g_server_certificate;
    Certificate_Check check;
    // A cache hit needs a non-empty cache, the same bytes and the same host; the same certificate
    // for another host gets the full check, since the host name is part of the policy.
    if (!state.accepted_certificate.empty() && encoded == state.accepted_certificate &&
        host.view() == state.accepted_host) {
        check.accepted = true;  // a reused connection, or another one to the same server
    } else {
        check = check_chain(certificate, host);
        // Only an accepted check is cached; a refused certificate is checked in full each time it
        // comes back.
        if (check.accepted) {
            state.accepted_certificate = encoded;
            state.accepted_host = std::string(host.view());
        }
    }
    // The context from the query is freed on both paths.
    p.CertFreeCertificateContext(certificate);
    return check;
}

namespace platform_os {
// A constant pointer fixed at compile time; platform_updater_os copies it into the table's
// check_server_certificate.
Certificate_Check (*const check_server_certificate)(const curl_tlssessioninfo *, String) =
    check_server_certificate_win32;
}  // namespace platform_os
