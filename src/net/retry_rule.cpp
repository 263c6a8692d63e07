#include "net/retry_rule.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>

#include "net/http_value.h"

namespace quavelin {
namespace {

using std::chrono::seconds;

constexpr seconds usual_waits[max_attempts - 1] = {seconds(1), seconds(3)};
// A client the service finds too frequent waits longer.
constexpr seconds slow_down_waits[max_attempts - 1] = {seconds(20), seconds(60)};

bool is_busy_status(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// libcurl reads every date form HTTP has known (IMF-fixdate, RFC 850,
// asctime).
std::optional<std::time_t> http_date(std::string_view value) {
  value = trimmed(value);
  if (value.empty()) return std::nullopt;
  const std::time_t at = curl_getdate(std::string(value).c_str(), nullptr);
  if (at == -1) return std::nullopt;
  return at;
}

std::optional<seconds> whole_seconds(std::string_view value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  long long count = 0;
  for (const char digit : value) {
    count = std::min<long long>(count * 10 + (digit - '0'), longest_retry_wait.count() + 1);
  }
  return seconds(count);
}

// A date is counted from the answer's own Date, which the server's clock
// set: a client clock set wrong then changes nothing.
std::optional<seconds> asked_wait(const attempt_end& met, std::time_t now) {
  const std::string_view value = trimmed(met.retry_after);
  std::optional<seconds> wait = whole_seconds(value);
  if (!wait) {
    const std::optional<std::time_t> at = http_date(value);
    if (!at) return std::nullopt;
    wait = seconds(*at - http_date(met.date).value_or(now));
  }
  return std::clamp(*wait, seconds(0), longest_retry_wait);
}

}  // namespace

bool is_too_frequent_status(long status) { return status == 405 || status == 406; }

std::optional<seconds> retry_wait(const attempt_end& met, int attempt, std::time_t now) {
  if (attempt < 1 || attempt >= max_attempts) return std::nullopt;
  if (met.no_answer) return usual_waits[attempt - 1];
  if (met.asks_to_slow_down || is_too_frequent_status(met.status)) {
    return asked_wait(met, now).value_or(slow_down_waits[attempt - 1]);
  }
  if (!is_busy_status(met.status)) return std::nullopt;
  return asked_wait(met, now).value_or(usual_waits[attempt - 1]);
}

}  // namespace quavelin
