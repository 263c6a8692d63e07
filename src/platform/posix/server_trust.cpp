#include "platform/server_trust.h"

namespace quavelin::platform {
namespace {

// OpenSSL's verification results (X509_V_ERR_...), as libcurl hands them on.
certificate_fault fault_of(long result) {
  switch (result) {
    // The chain held, or was not looked at yet: libcurl checks the host name
    // itself, before it reads the chain's result (keeping 1 until then).
    case 0:
    case 1:
      return certificate_fault::wrong_host;
    case 2:   // UNABLE_TO_GET_ISSUER_CERT
    case 20:  // UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21:  // UNABLE_TO_VERIFY_LEAF_SIGNATURE
    case 27:  // CERT_UNTRUSTED
      return certificate_fault::unknown_issuer;
    case 18:  // DEPTH_ZERO_SELF_SIGNED_CERT
    case 19:  // SELF_SIGNED_CERT_IN_CHAIN
      return certificate_fault::self_signed;
    case 9:   // CERT_NOT_YET_VALID
    case 10:  // CERT_HAS_EXPIRED
      return certificate_fault::expired;
    case 62:  // HOSTNAME_MISMATCH
      return certificate_fault::wrong_host;
    case 23:  // CERT_REVOKED
      return certificate_fault::revoked;
    case 26:  // INVALID_PURPOSE
      return certificate_fault::not_for_server;
    case 28:  // CERT_REJECTED
      return certificate_fault::distrusted;
    case 4:  // UNABLE_TO_DECRYPT_CERT_SIGNATURE
    case 6:  // UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY
    case 7:  // CERT_SIGNATURE_FAILURE
      return certificate_fault::bad_signature;
    default:
      return certificate_fault::other;
  }
}

}  // namespace

CURLcode check_server_by_system_trust(server_check& check) {
  // The system bundle alone: it holds every trusted certificate, and libcurl
  // keeps a trust store built from a bundle for the next request, where the
  // hashed directory beside it would make it read the bundle afresh.
  return curl_easy_setopt(check.transfer, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
}

void note_refusal(server_check& check, CURLcode result) {
  // OpenSSL checks during the handshake, so the transfer's own result tells.
  if (result != CURLE_PEER_FAILED_VERIFICATION) return;
  long verified = 0;
  curl_easy_getinfo(check.transfer, CURLINFO_SSL_VERIFYRESULT, &verified);
  check.refusal = fault_of(verified);
  check.code = verified;
}

}  // namespace quavelin::platform
