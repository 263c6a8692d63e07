#include "platform/server_trust.h"

// clang-format off
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
#include <wincrypt.h>
// clang-format on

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

// What crypt32 found, as the kinds of fault every system tells apart.
certificate_fault fault_of_error(unsigned long error) {
  switch (error) {
    case static_cast<unsigned long>(CERT_E_UNTRUSTEDROOT):
    case static_cast<unsigned long>(CERT_E_CHAINING):
      return certificate_fault::unknown_issuer;
    case static_cast<unsigned long>(CERT_E_CN_NO_MATCH):
      return certificate_fault::wrong_host;
    case static_cast<unsigned long>(CERT_E_EXPIRED):
      return certificate_fault::expired;
    case static_cast<unsigned long>(CERT_E_WRONG_USAGE):
      return certificate_fault::not_for_server;
    case static_cast<unsigned long>(CRYPT_E_REVOKED):
      return certificate_fault::revoked;
    default:
      return certificate_fault::other;
  }
}

// What a chain's trust status tells against it, most telling fault first.
certificate_fault fault_of_chain(DWORD status) {
  static constexpr struct {
    DWORD status;
    certificate_fault fault;
  } faults[] = {
      {CERT_TRUST_IS_REVOKED, certificate_fault::revoked},
      {CERT_TRUST_IS_EXPLICIT_DISTRUST, certificate_fault::distrusted},
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, certificate_fault::bad_signature},
      {CERT_TRUST_IS_NOT_TIME_VALID, certificate_fault::expired},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, certificate_fault::not_for_server},
      {CERT_TRUST_IS_PARTIAL_CHAIN, certificate_fault::unknown_issuer},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, certificate_fault::unknown_issuer},
  };
  for (const auto& [bit, fault] : faults) {
    if ((status & bit) != 0) return fault;
  }
  return certificate_fault::other;
}

bool refuse(server_check& check, certificate_fault fault, unsigned long code) {
  check.refusal = fault;
  check.code = static_cast<long>(code);
  return true;
}

bool refuse_for_error(server_check& check, unsigned long error) {
  return refuse(check, fault_of_error(error), error);
}

// Faults of a chain that do not refuse it: nesting of validity periods, which
// Windows no longer asks for, and a revocation list that cannot be had, since
// revocation is checked on a best-effort basis (as libcurl's own check does
// with CURLSSLOPT_REVOKE_BEST_EFFORT).
constexpr DWORD tolerated_chain_faults = CERT_TRUST_IS_NOT_TIME_NESTED |
                                         CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                         CERT_TRUST_IS_OFFLINE_REVOCATION;

// Whether the server of the transfer's TLS session cannot be trusted for
// `host`; the check then says why.
bool distrust(server_check& check, const std::string& host) {
  CURL* const transfer = check.transfer;
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(transfer, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
      tls->backend != CURLSSLBACKEND_SCHANNEL || tls->internals == nullptr) {
    return refuse(check, certificate_fault::other, 0);
  }
  PCCERT_CONTEXT received = nullptr;
  const SECURITY_STATUS asked = ::QueryContextAttributesW(
      static_cast<CtxtHandle*>(tls->internals), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received);
  const certificate server(received);
  if (asked != SEC_E_OK || !server) {
    return refuse(check, certificate_fault::other, static_cast<unsigned long>(asked));
  }

  // The chain from the current user's view of the certificate store, with the
  // intermediate certificates the server sent.
  CERT_CHAIN_PARA chain_parameters{};
  chain_parameters.cbSize = sizeof chain_parameters;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!::CertGetCertificateChain(nullptr, server.get(), nullptr, server->hCertStore,
                                 &chain_parameters, 0, nullptr, &built)) {
    return refuse_for_error(check, ::GetLastError());
  }
  const certificate_chain chain(built);
  // The SSL policy check alone lets some faults of the chain through on some
  // implementations (wine's takes a chain that stops short of any root for a
  // trusted one), so every fault the chain carries refuses it first.
  const DWORD faults = chain->TrustStatus.dwErrorStatus & ~tolerated_chain_faults;
  if (faults != 0) {
    // A root that is the server's own certificate: one signed by itself.
    const bool self_signed = (faults & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0 && chain->cChain == 1 &&
                             chain->rgpChain[0]->cElement == 1;
    return refuse(check, self_signed ? certificate_fault::self_signed : fault_of_chain(faults),
                  faults);
  }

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
    return refuse_for_error(check, ::GetLastError());
  }
  if (status.dwError != 0) return refuse_for_error(check, status.dwError);
  return false;
}

// Called once the connection is made (and its TLS handshake done), before
// the request goes out.
int check_before_request(void* data, char*, char*, int, int) {
  auto& check = *static_cast<server_check*>(data);
  char* scheme = nullptr;
  if (curl_easy_getinfo(check.transfer, CURLINFO_SCHEME, &scheme) != CURLE_OK ||
      scheme == nullptr) {
    refuse(check, certificate_fault::other, 0);
    return CURL_PREREQFUNC_ABORT;
  }
  if (::_stricmp(scheme, "https") != 0) return CURL_PREREQFUNC_OK;
  const std::string host = host_of(check.transfer);
  const bool refused =
      host.empty() ? refuse(check, certificate_fault::other, 0) : distrust(check, host);
  return refused ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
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

void note_refusal(server_check& check, CURLcode result) {
  // The check above has said why, when it refused; Schannel's own check,
  // where it makes one, refuses before.
  if (check.refusal == certificate_fault::none && result == CURLE_PEER_FAILED_VERIFICATION) {
    check.refusal = certificate_fault::other;
  }
}

}  // namespace quavelin::platform
