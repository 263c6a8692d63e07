#pragma once
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

namespace quavelin {

// What one attempt of a request met, as far as trying it again goes.
struct attempt_end {
  // The connection was refused, or reset or closed before any byte of an
  // answer arrived: the server has seen nothing it could have acted on.
  bool no_answer = false;
  long status = 0;  // otherwise the whole answer's status; 0 for any other failure
  // A whole answer of success whose body asks the client to slow down (the
  // service says so in its own code).
  bool asks_to_slow_down = false;
  std::string_view retry_after;  // that answer's Retry-After value; empty when it has none
  std::string_view date;         // and its Date value
};

// A request is made at most this often: once, and twice more.
inline constexpr int max_attempts = 3;

// A server may ask for a longer wait than this; the request waits this long.
inline constexpr std::chrono::seconds longest_retry_wait{60};

// How long to wait before attempt number `attempt + 1` of a request whose
// attempt number `attempt` (from 1) ended as `met`, or nothing to give up.
// A refused or lost connection and the statuses of a busy or failing server
// (429, 500, 502, 503, 504) are tried again: after the answer's Retry-After
// (whole seconds, or an HTTP date counted from the answer's Date, or from
// `now` when the answer has no readable Date), at most longest_retry_wait,
// else after 1 s and then 3 s. The service asking the client to slow down
// (405, 406, or an answer that says so) is tried again after its
// Retry-After too, else after 20 s and then 60 s. Nothing else is.
// Whether a final status is the service asking the client to slow down.
bool is_too_frequent_status(long status);

std::optional<std::chrono::seconds> retry_wait(const attempt_end& met, int attempt,
                                               std::time_t now);

}  // namespace quavelin
