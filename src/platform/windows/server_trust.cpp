#include "platform/server_trust.h"

// clang-format off
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <memory>
#include <string>

#include "platform/windows/wide_text.h"

namespace quavelin::platform {
namespace {

struct free_certificate {
  void operator()(const CERT_CONTEXT* certificate) const {
    ::CertFreeCertificateContext(certificate);
  }
};
using certificate = std::unique_ptr<const CERT_CONTEXT, free_certificate>;

struct free_chain {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};
using certificate_chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, free_chain>;

struct free_url {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct free_curl_text {
  void operator()(char* text) const { curl_free(text); }
};

// The host the transfer is connected for, as the certificate must name it:
// an IPv6 address without its brackets. Empty when it cannot be told.
std::string host_of(CURL* transfer) {
  char* url = nullptr;
  if (curl_easy_getinfo(transfer, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) {
    return {};
  }
  const std::unique_ptr<CURLU, free_url> parsed(curl_url());
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return {};
  }
  const std::unique_ptr<char, free_curl_text> kept(host);
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  return name;
}

std::string hex(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", code);
  return text;
}

std::string refusal(const char* what, const std::string& code) {
  return std::string("SSL certificate problem: ") + what + " (" + code + ")";
}

// The words of a failed request for what crypt32 found, like those OpenSSL's
// check gives on Debian.
std::string refusal_for(unsigned long error, const std::string& host) {
  const char* what = nullptr;
  switch (error) {
    case static_cast<unsigned long>(CERT_E_UNTRUSTEDROOT):
      what = "the certificate chain ends in a root that is not trusted";
      break;
    case static_cast<unsigned long>(CERT_E_CHAINING):
      what = "unable to get local issuer certificate";
      break;
    case static_cast<unsigned long>(CERT_E_CN_NO_MATCH):
      return "SSL certificate problem: the certificate does not name the host " + host + " (" +
             hex(error) + ")";
    case static_cast<unsigned long>(CERT_E_EXPIRED):
      what = "the certificate has expired or is not yet valid";
      break;
    case static_cast<unsigned long>(CERT_E_WRONG_USAGE):
      what = "the certificate is not for a server";
      break;
    case static_cast<unsigned long>(CRYPT_E_REVOKED):
      what = "the certificate has been revoked";
      break;
    default:
      what = "the certificate was refused";
  }
  return refusal(what, hex(error));
}

// What a chain's trust status tells against it, most telling fault first, in
// the words of the same faults above.
std::string refusal_for_chain(DWORD status) {
  static constexpr struct {
    DWORD fault;
    const char* what;
  } faults[] = {
      {CERT_TRUST_IS_REVOKED, "the certificate has been revoked"},
      {CERT_TRUST_IS_EXPLICIT_DISTRUST, "the certificate is marked as distrusted"},
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "a signature in the certificate chain is not valid"},
      {CERT_TRUST_IS_NOT_TIME_VALID, "the certificate has expired or is not yet valid"},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "the certificate is not for a server"},
      {CERT_TRUST_IS_PARTIAL_CHAIN, "unable to get local issuer certificate"},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, "the certificate chain ends in a root that is not trusted"},
  };
  const char* what = "the certificate chain was refused";
  for (const auto& [fault, words] : faults) {
    if ((status & fault) != 0) {
      what = words;
      break;
    }
  }
  return refusal(what, "chain status " + hex(status));
}

// Faults of a chain that do not refuse it: nesting of validity periods, which
// Windows no longer asks for, and a revocation list that cannot be had, since
// revocation is checked on a best-effort basis (as libcurl's own check does
// with CURLSSLOPT_REVOKE_BEST_EFFORT).
constexpr DWORD tolerated_chain_faults = CERT_TRUST_IS_NOT_TIME_NESTED |
                                         CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                         CERT_TRUST_IS_OFFLINE_REVOCATION;

// Why the server of the transfer's TLS session cannot be trusted for `host`;
// empty when it can.
std::string distrust(CURL* transfer, const std::string& host) {
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(transfer, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
      tls->backend != CURLSSLBACKEND_SCHANNEL || tls->internals == nullptr) {
    return "SSL certificate problem: the TLS session cannot be asked for the certificate";
  }
  PCCERT_CONTEXT received = nullptr;
  const SECURITY_STATUS asked = ::QueryContextAttributesW(
      static_cast<CtxtHandle*>(tls->internals), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received);
  const certificate server(received);
  if (asked != SEC_E_OK || !server) {
    return "SSL certificate problem: the server sent no certificate (" +
           hex(static_cast<unsigned long>(asked)) + ")";
  }

  // The chain from the current user's view of the certificate store, with the
  // intermediate certificates the server sent.
  CERT_CHAIN_PARA chain_parameters{};
  chain_parameters.cbSize = sizeof chain_parameters;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!::CertGetCertificateChain(nullptr, server.get(), nullptr, server->hCertStore,
                                 &chain_parameters, 0, nullptr, &built)) {
    return refusal_for(::GetLastError(), host);
  }
  const certificate_chain chain(built);
  // The SSL policy check alone lets some faults of the chain through on some
  // implementations (wine's takes a chain that stops short of any root for a
  // trusted one), so every fault the chain carries refuses it first.
  const DWORD faults = chain->TrustStatus.dwErrorStatus & ~tolerated_chain_faults;
  if (faults != 0) return refusal_for_chain(faults);

  std::wstring name = to_wide(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return refusal_for(::GetLastError(), host);
  }
  if (status.dwError != 0) return refusal_for(status.dwError, host);
  return {};
}

// Called once the connection is made (and its TLS handshake done), before
// the request goes out.
int check_before_request(void* data, char*, char*, int, int) {
  auto& check = *static_cast<server_check*>(data);
  char* scheme = nullptr;
  if (curl_easy_getinfo(check.transfer, CURLINFO_SCHEME, &scheme) != CURLE_OK ||
      scheme == nullptr) {
    check.refusal = "cannot tell the scheme of the request";
    return CURL_PREREQFUNC_ABORT;
  }
  if (::_stricmp(scheme, "https") != 0) return CURL_PREREQFUNC_OK;
  const std::string host = host_of(check.transfer);
  check.refusal = host.empty() ? "SSL certificate problem: cannot tell the host of the request"
                               : distrust(check.transfer, host);
  return check.refusal.empty() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

}  // namespace

CURLcode check_server_by_system_trust(server_check& check) {
  CURL* const transfer = check.transfer;
  CURLcode code = curl_easy_setopt(transfer, CURLOPT_PREREQFUNCTION, check_before_request);
  if (code == CURLE_OK) code = curl_easy_setopt(transfer, CURLOPT_PREREQDATA, &check);
  if (code == CURLE_OK) {
    code = curl_easy_setopt(transfer, CURLOPT_SSL_OPTIONS, long{CURLSSLOPT_REVOKE_BEST_EFFORT});
  }
  return code;
}

}  // namespace quavelin::platform
