#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace quavelin {

// A request that did not end in a success status: the reason is short and
// human-readable ("HTTP 404", "Connection refused", ...).
struct http_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A response body is held in memory whole, so it is bounded.
inline constexpr std::size_t default_max_body = std::size_t{1} << 30;

// Fetches an absolute http or https URL with GET, sending exactly the given
// header lines ("Name: value"), and returns the whole body. Follows 301, 302,
// 303 and 307 (at most 10) to http or https URLs only; any other final status
// outside 200-299, a network or TLS failure, a stall, or a body over max_body
// throws http_failure.
std::string http_get(const std::string& url, const std::vector<std::string>& headers,
                     std::size_t max_body = default_max_body);

}  // namespace quavelin
