#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/failure_words.h"

namespace quavelin {

// A request that did not end in a success status, with what it met (a
// status, a refused connection, ...).
struct http_failure : failure {
  using failure::failure;
};

// What the final answer says about its body before the body arrives.
struct http_head {
  long status = 0;
  std::string content_type;                     // empty when the answer named none
  std::optional<std::uint64_t> content_length;  // when the answer announced one
};

// Where the final answer goes as it arrives. `head` is called once, before
// the first piece of the body (or after the end when there is no body);
// `data` with each piece, in order. Either may throw to end the transfer: the
// exception then leaves http_get_to unchanged. Bodies of redirects and of
// failed answers never reach the sink. An answer that asked to slow down
// (http_request::slows_down) did reach it: the next try begins again with
// `head`.
struct http_sink {
  std::function<void(const http_head&)> head;
  std::function<void(std::string_view piece)> data;
};

// Called with each redirect target, absolute, before it is requested; throws
// to refuse it.
using redirect_check = std::function<void(const std::string& target)>;

// Fetches an absolute http or https URL with GET, sending exactly the given
// header lines ("Name: value"), and hands the final answer to the sink.
// Follows 301, 302, 303 and 307 (at most 10) to http or https URLs only; any
// other final status outside 200-299, a network or TLS failure or a stall
// throws http_failure. Tries a request again by the rule of retry_wait.
void http_get_to(const std::string& url, const std::vector<std::string>& headers,
                 const http_sink& sink, const redirect_check& check_redirect = {});

// One GET, as http_get_to takes it.
struct http_request {
  std::string url;
  std::vector<std::string> headers;
  http_sink sink;
  redirect_check check_redirect{};
  // Whether a whole answer of success, as the sink has taken it, asks the
  // client to slow down (the service's own code for it in the body): then it
  // is tried again as an HTTP 405 would be; after the last try it ends as a
  // success.
  std::function<bool()> slows_down{};
};

// Told once a request of a batch has ended: with nothing after a success, or
// with what http_get_to would have thrown.
using request_done = std::function<void(std::exception_ptr failure)>;

// The service bans clients that hammer it: a batch never holds more
// connections than this to one host at once.
inline constexpr std::size_t max_connections_per_host = 3;

// Several requests in flight at once in this process, each by the rules of
// http_get_to (which is a batch of one). Requests start in the order they were
// added, each as soon as the host it goes to has room; a redirect to another
// host waits for room there, ahead of requests added after it. A failure ends
// only its own request.
class http_batch {
 public:
  http_batch();
  ~http_batch();
  http_batch(const http_batch&) = delete;
  http_batch& operator=(const http_batch&) = delete;

  // Also from a sink or a done callback while the batch runs.
  void add(http_request request, request_done done);

  // Runs until every request has ended. What a done callback throws ends the
  // run there: the requests still open are dropped, unfinished.
  void run();

  struct engine;

 private:
  std::unique_ptr<engine> engine_;
};

// A response body is held in memory whole, so it is bounded.
inline constexpr std::size_t default_max_body = std::size_t{1} << 30;

// A sink that puts the body in `body` (emptied when the answer's head
// arrives, so a request tried again holds the last answer alone); a body
// over max_body fails its request with http_failure.
http_sink memory_sink(std::string& body, std::size_t max_body = default_max_body);

// http_get_to into memory: returns the whole body; a body over max_body
// throws http_failure.
std::string http_get(const std::string& url, const std::vector<std::string>& headers,
                     std::size_t max_body = default_max_body);

}  // namespace quavelin
