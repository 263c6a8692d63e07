/*
 * Turns the way a libcurl transfer ended into one failure_reason. What the server check refused is
 * looked at first, then a body that stopped partway, and last the result code, which kind_of
 * translates. Where the code alone is too coarse, the easy handle is asked for the socket's error
 * number or the byte counts, so a handle that is passed must still be alive.
 */
#include "net/curl_failure.h"

#include "platform/socket_errors.h"

namespace quavelin {
namespace {

using k = failure_kind;
using platform::certificate_fault;

// A fault without a kind of its own leaves the switch and becomes the general refusal.
failure_kind certificate_kind(certificate_fault fault) {
  switch (fault) {
    case certificate_fault::unknown_issuer:
      return k::certificate_unknown_issuer;
    case certificate_fault::self_signed:
      return k::certificate_self_signed;
    case certificate_fault::expired:
      return k::certificate_expired;
    case certificate_fault::wrong_host:
      return k::certificate_wrong_host;
    case certificate_fault::revoked:
      return k::certificate_revoked;
    case certificate_fault::not_for_server:
      return k::certificate_not_for_server;
    case certificate_fault::distrusted:
      return k::certificate_distrusted;
    case certificate_fault::bad_signature:
      return k::certificate_bad_signature;
    case certificate_fault::none:
    case certificate_fault::other:
      break;
  }
  return k::certificate_refused;
}

// Without a handle or a readable error number the answer is "other", which sends callers to their
// general kind.
platform::socket_error socket_error_of(CURL* easy) {
  long number = 0;
  if (easy == nullptr || curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &number) != CURLE_OK) {
    return platform::socket_error::other;
  }
  return platform::socket_error_of(number);
}

// A reset while connecting has no separate kind here and counts as cannot_connect.
failure_kind connect_kind(CURL* easy) {
  switch (socket_error_of(easy)) {
    case platform::socket_error::refused:
      return k::connection_refused;
    case platform::socket_error::unreachable:
      return k::network_unreachable;
    case platform::socket_error::timed_out:
      return k::connect_timed_out;
    case platform::socket_error::reset:
    case platform::socket_error::other:
      break;
  }
  return k::cannot_connect;
}

// Bytes of the answer's body so far, and its announced length.
failure_reason cut_answer(CURL* easy) {
  failure_reason reason{.kind = k::answer_cut};
  curl_off_t received = 0;
  if (curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK && received > 0) {
    reason.bytes = static_cast<std::uint64_t>(received);
  }
  // A negative length means that none was announced, and `expected` is then left alone. With 1000
  // bytes announced and 400 received, the reason carries bytes 400 and expected 1000.
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    reason.expected = static_cast<std::uint64_t>(length);
  }
  return reason;
}

failure_kind kind_of(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_OUT_OF_MEMORY:
      return k::out_of_memory;
    case CURLE_FAILED_INIT:
      return k::transfer_not_started;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return k::address_invalid;
    case CURLE_COULDNT_RESOLVE_HOST:
      return k::host_not_resolved;
    case CURLE_COULDNT_CONNECT:
      return connect_kind(easy);
    case CURLE_OPERATION_TIMEDOUT:
      return k::connect_timed_out;  // the only time-out set is the connection's
    case CURLE_GOT_NOTHING:
      return k::connection_closed;
    case CURLE_SEND_ERROR:
      // A reset gets the same kind whether it came while sending, receiving or setting up TLS;
      // other socket errors keep the name of the step that failed.
      return socket_error_of(easy) == platform::socket_error::reset ? k::connection_reset
                                                                    : k::send_failed;
    case CURLE_RECV_ERROR:
      return socket_error_of(easy) == platform::socket_error::reset ? k::connection_reset
                                                                    : k::receive_failed;
    case CURLE_SSL_CONNECT_ERROR:
      return socket_error_of(easy) == platform::socket_error::reset ? k::connection_reset
                                                                    : k::tls_failed;
    case CURLE_PEER_FAILED_VERIFICATION:
      // Reached only when the server check recorded no fault, since curl_failure handles a
      // recorded one before it calls kind_of.
      return k::certificate_refused;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
      return k::answer_unreadable;
    case CURLE_TOO_MANY_REDIRECTS:
      return k::too_many_redirects;
    default:
      return k::unknown;
  }
}

}  // namespace

failure_reason curl_failure(CURLcode code, CURL* easy, const std::string& host,
                            certificate_fault refusal, long refusal_code) {
  // A recorded fault outranks the result code, because it tells why the certificate was refused.
  if (refusal != certificate_fault::none) {
    return {.kind = certificate_kind(refusal), .host = host, .code = refusal_code};
  }
  if (code == CURLE_PARTIAL_FILE) return cut_answer(easy);
  // Some TLS libraries (Schannel) take a connection closed in mid-body for a
  // failure to receive: the body is cut short all the same.
  if (code == CURLE_RECV_ERROR) {
    const failure_reason cut = cut_answer(easy);
    // With no body byte received there was no answer to cut, so the code goes on to kind_of and
    // ends as a reset or a failed receive.
    if (cut.bytes > 0) return cut;
  }
  const failure_kind kind = kind_of(code, easy);
  // A code that kind_of doesn't know keeps its libcurl number, so that it can still be reported.
  if (kind == k::unknown) return {.source = code_source::libcurl, .code = code};
  return {.kind = kind, .host = host};
}

failure_reason curl_failure(CURLcode code) { return curl_failure(code, nullptr, "", {}, 0); }

}  // namespace quavelin
