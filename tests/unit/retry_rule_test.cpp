/*
 * Checks retry_wait, which turns the way an attempt ended, the number of that attempt and the
 * current time into a wait before the next try, or into nothing when there should be none. The
 * helpers answered, lost and slowed build the endings. The time is passed in as a fixed noon, so
 * the results do not depend on when the tests run.
 */
#include "net/retry_rule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace quavelin {
namespace {

using std::chrono::seconds;

// Tue, 15 Dec 2026 12:00:00 GMT
constexpr std::time_t noon = 1797336000;
// Not the same as seconds(0), which means trying again at once.
constexpr std::optional<seconds> give_up = std::nullopt;

// The default date equals noon, so counting from the answer's Date or from the clock gives the
// same wait unless a row sets another date.
attempt_end answered(long status, std::string_view retry_after = {},
                     std::string_view date = "Tue, 15 Dec 2026 12:00:00 GMT") {
  return {.no_answer = false, .status = status, .retry_after = retry_after, .date = date};
}

// The flag decides here, not the status: answered(0) has the same status and is not tried again.
attempt_end lost() { return {.no_answer = true, .status = 0, .retry_after = {}, .date = {}}; }

// A JSON answer of success whose code asks the client to slow down.
attempt_end slowed(std::string_view retry_after = {}) {
  attempt_end met = answered(200, retry_after);
  // Status 200 alone is never retried; this flag turns it into waits of 20 and 60 seconds.
  met.asks_to_slow_down = true;
  return met;
}

// Attempts count from 1. Ordinary trouble waits 1 and then 3 seconds, a request to slow down 20
// and then 60, and after the third attempt nothing is tried again.
TEST(retry_rule, what_is_tried_again_and_how_soon) {
  struct example {
    const char* what;
    attempt_end met;
    std::optional<seconds> after_first;
    std::optional<seconds> after_second;
  };
  const example examples[] = {
      {"no answer", lost(), seconds(1), seconds(3)},
      {"429", answered(429), seconds(1), seconds(3)},
      {"500", answered(500), seconds(1), seconds(3)},
      {"502", answered(502), seconds(1), seconds(3)},
      {"503", answered(503), seconds(1), seconds(3)},
      {"504", answered(504), seconds(1), seconds(3)},
      {"405", answered(405), seconds(20), seconds(60)},
      {"406", answered(406), seconds(20), seconds(60)},
      {"a code asking to slow down", slowed(), seconds(20), seconds(60)},
      {"success", answered(200), give_up, give_up},
      {"redirect", answered(302), give_up, give_up},
      {"404", answered(404), give_up, give_up},
      {"408", answered(408), give_up, give_up},
      {"501", answered(501), give_up, give_up},
      {"505", answered(505), give_up, give_up},
      {"any other failure", answered(0), give_up, give_up},
      {"any other failure, whatever it names", answered(0, "7"), give_up, give_up},
  };
  for (const example& e : examples) {
    EXPECT_EQ(retry_wait(e.met, 1, noon), e.after_first) << e.what;
    EXPECT_EQ(retry_wait(e.met, 2, noon), e.after_second) << e.what;
    EXPECT_EQ(retry_wait(e.met, 3, noon), give_up) << e.what;
  }
}

// A date is turned into a wait by subtracting the answer's Date: 13:00:04 less 13:00:00 is 4
// seconds, where the noon clock would give 3604 and so the cap of 60. A number too large for an
// integer must also end at the cap, and a date already past at zero.
TEST(retry_rule, a_wait_the_answer_asks_for_is_kept_up_to_a_minute) {
  struct example {
    std::string_view retry_after;
    std::string_view date;
    std::optional<seconds> wait;
  };
  const char* const at_noon = "Tue, 15 Dec 2026 12:00:00 GMT";
  const example examples[] = {
      {"5", at_noon, seconds(5)},
      {" 2\t", at_noon, seconds(2)},
      {"0", at_noon, seconds(0)},
      {"60", at_noon, seconds(60)},
      {"61", at_noon, seconds(60)},
      {"99999999999999999999999", at_noon, seconds(60)},
      {"Tue, 15 Dec 2026 12:00:07 GMT", at_noon, seconds(7)},
      {"Tuesday, 15-Dec-26 12:00:07 GMT", at_noon, seconds(7)},  // the older forms
      {"Tue Dec 15 12:00:07 2026", at_noon, seconds(7)},
      {"Tue, 15 Dec 2026 12:30:00 GMT", at_noon, seconds(60)},
      {"Tue, 15 Dec 2026 11:59:00 GMT", at_noon, seconds(0)},  // already past
      // Counted from the answer's Date, not from this clock (noon).
      {"Tue, 15 Dec 2026 13:00:04 GMT", "Tue, 15 Dec 2026 13:00:00 GMT", seconds(4)},
      // Without a readable Date, from this clock.
      {"Tue, 15 Dec 2026 12:00:09 GMT", "", seconds(9)},
      {"Tue, 15 Dec 2026 12:00:09 GMT", "yesterday", seconds(9)},
      // Unreadable: the usual wait.
      {"", at_noon, seconds(1)},
      {"soon", at_noon, seconds(1)},
      {"-5", at_noon, seconds(1)},
      {"1.5", at_noon, seconds(1)},
      {"2 s", at_noon, seconds(1)},
  };
  for (const example& e : examples) {
    // Unreadable values are expected to give one second because this is a 503 on the first
    // attempt.
    EXPECT_EQ(retry_wait(answered(503, e.retry_after, e.date), 1, noon), e.wait) << e.retry_after;
  }
  // Also on a second try, and for 429; never beyond the last.
  EXPECT_EQ(retry_wait(answered(429, "5"), 2, noon), seconds(5));
  EXPECT_EQ(retry_wait(answered(429, "5"), 3, noon), give_up);
}

// A readable wait replaces the longer default even when it is shorter, so 405 with "1" waits 1
// second and not 20. An unreadable one falls back to 20, not to the 1 second of a 503.
TEST(retry_rule, a_client_asked_to_slow_down_waits_what_it_is_asked_else_longer) {
  EXPECT_EQ(retry_wait(answered(405, "1"), 1, noon), seconds(1));
  EXPECT_EQ(retry_wait(answered(406, "1"), 2, noon), seconds(1));
  EXPECT_EQ(retry_wait(slowed("Tue, 15 Dec 2026 12:00:02 GMT"), 1, noon), seconds(2));
  EXPECT_EQ(retry_wait(slowed("600"), 2, noon), seconds(60));
  EXPECT_EQ(retry_wait(answered(405, "later"), 1, noon), seconds(20));
  EXPECT_EQ(retry_wait(slowed("1"), 3, noon), give_up);
}

}  // namespace
}  // namespace quavelin
