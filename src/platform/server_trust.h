#pragma once
#include <curl/curl.h>

namespace quavelin::platform {

// How a transfer makes sure of the server it reaches over HTTPS: its
// certificate chain must end in the system's trust store, and the
// certificate must name the host asked for. No request goes out before.
//
// - Debian: OpenSSL checks both during the handshake, against the system's CA
//   bundle.
// - Windows: libcurl's TLS is Schannel; the chain is built and checked by
//   crypt32 against the Windows certificate store once the handshake is done,
//   before the request goes out (Schannel's own check is not relied on: not
//   every implementation of it makes one). Any fault of the chain (one that
//   ends short of a trusted root, or in an untrusted one, a certificate out of
//   its time, revoked or not for a server, ...) refuses it, and so does the
//   SSL policy check; a revocation server that cannot be reached refuses
//   nothing, here or where Schannel checks revocation too.
enum class certificate_fault {
  none,
  unknown_issuer,  // the chain ends short of any root, or in an untrusted one
  self_signed,
  expired,  // or not yet valid
  wrong_host,
  revoked,
  not_for_server,
  distrusted,
  bad_signature,
  other,  // `code` says which
};

struct server_check {
  CURL* transfer = nullptr;
  // Why the server was refused, with the system's number for it.
  certificate_fault refusal = certificate_fault::none;
  long code = 0;
};

// Sets `check.transfer` up so; `check` must outlive the transfer. The code
// of an option that could not be set, or CURLE_OK.
CURLcode check_server_by_system_trust(server_check& check);

// Once the transfer has ended with `result`: fills in `check.refusal` when
// the server's certificate was refused. Before any other reason, since a
// refusal of the certificate also ends the transfer with one.
void note_refusal(server_check& check, CURLcode result);

}  // namespace quavelin::platform
