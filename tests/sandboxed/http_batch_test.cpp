/*
 * Runs http_batch against the sandbox's fake service and checks how it shares out connections,
 * orders its requests and ends a run. The evidence is the bytes that reach the sinks, what the
 * callbacks are given and, for the connection limit, the service's own transfer log. That log is a
 * file shared with the service, so the first test empties it before its batch runs and polls it
 * afterwards. Outside the sandbox state_dir() throws and the tests fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/http_get.h"
#include "sandboxed/fake_service_client.h"
#include "service/service_links.h"

namespace quavelin {
namespace {

using testing::set_scenario;
using testing::state_dir;

struct transfer_record {
  std::string host;
  std::string song;
  double start = 0;
  double end = 0;
};

std::vector<transfer_record> read_media_log() {
  std::ifstream in(state_dir() + "/media.jsonl", std::ios::binary);
  std::vector<transfer_record> records;
  for (std::string line; std::getline(in, line);) {
    // getline reaches the end of the file on a line only when its newline is missing. Parsing such
    // a half-written record could throw, so it is left for a later read.
    if (in.eof()) break;  // a line still being written
    const auto record = nlohmann::json::parse(line);
    records.push_back({record["host"], record["song"], record["start"], record["end"]});
  }
  return records;
}

// The service logs a transfer once its connection has closed, which may be a
// moment after the client has read the last byte: wait for the records
// expected, for a few seconds at most.
std::vector<transfer_record> media_transfers(std::size_t expected) {
  std::vector<transfer_record> records = read_media_log();
  // 100 waits of 50 ms make five seconds. After that the records found so far are returned, so the
  // caller has to check how many there are.
  for (int tries = 0; records.size() < expected && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    records = read_media_log();
  }
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return a.start < b.start; });
  return records;
}

// The most records of the host whose connections were open at one moment.
std::size_t most_at_once(const std::vector<transfer_record>& records, const std::string& host) {
  std::size_t most = 0;
  // The number of open connections rises only when one starts, so it is enough to count at each
  // start. The end is exclusive: a transfer ending at 2.0 does not overlap one starting at 2.0.
  for (const transfer_record& at : records) {
    if (at.host != host) continue;
    most = std::max<std::size_t>(most, std::count_if(records.begin(), records.end(), [&](auto& r) {
                                   return r.host == host && r.start <= at.start && at.start < r.end;
                                 }));
  }
  return most;
}

std::string reason(std::exception_ptr failure) {
  try {
    // A null pointer must not get here, as rethrowing one is undefined; the callback below tests
    // for it first.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(http_batch, holds_three_connections_to_a_host_at_most_and_starts_requests_in_order) {
  set_scenario(R"({"media_delay": 0.3, "media_size": {"default": 20000},
                   "faults": {"/song/media/outer/url?id=1004.mp3": {"status": 404}}})");
  // Records left by earlier requests would be counted among the 13 expected below.
  std::ofstream(state_dir() + "/media.jsonl", std::ios::trunc).close();
  constexpr int count = 7;
  // Sized before the sinks are made: they write into these elements, which must not move.
  std::vector<std::string> bodies(count);
  std::vector<std::string> ended(count, "(not ended)");
  http_batch batch;
  for (int i = 0; i < count; ++i) {
    batch.add({.url = media_link("100" + std::to_string(i)),
               .headers = {},
               .sink = memory_sink(bodies[i])},
              [&, i](std::exception_ptr failure) { ended[i] = failure ? reason(failure) : ""; });
  }
  batch.run();

  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(ended[i], i == 4 ? "服务器返回 HTTP 404" : "") << i;
    EXPECT_EQ(bodies[i].size(), i == 4 ? 0u : 20000u) << i;
  }
  // Seven requests to the service and six media transfers make 2 * 7 - 1 = 13: song 1004 ends at
  // its 404.
  const std::vector<transfer_record> records = media_transfers(2u * count - 1);
  ASSERT_EQ(records.size(), 2u * count - 1);
  const std::string service(testing::service_url("http", "").substr(7));
  // Exactly three shows that the limit is reached as well as kept; the media host is only held to
  // the upper bound.
  EXPECT_EQ(most_at_once(records, service), 3u);
  EXPECT_LE(most_at_once(records, "m701.music.126.net"), 3u);
  // The first three requests went out first, the others as room was made.
  std::vector<std::string> first_three;
  for (const transfer_record& r : records) {
    if (r.host == service && first_three.size() < 3) first_three.push_back(r.song);
  }
  // The first three may start in any order among themselves, so only the set is compared.
  std::sort(first_three.begin(), first_three.end());
  EXPECT_EQ(first_three, (std::vector<std::string>{"1000", "1001", "1002"}));
}

TEST(http_batch, a_request_added_when_another_ends_runs_and_a_throwing_callback_ends_the_run) {
  set_scenario("{}");
  std::string first;
  std::string second;
  http_batch batch;
  // The first request's callback adds the second while run() is working, and the second's callback
  // throws. That exception has to come out of run() without waiting for the stalled request, whose
  // own callback must not be called.
  batch.add({.url = testing::service_url("https", "/_t/bytes?n=300"),
             .headers = {},
             .sink = memory_sink(first)},
            [&](std::exception_ptr) {
              batch.add({.url = testing::service_url("https", "/_t/bytes?n=500"),
                         .headers = {},
                         .sink = memory_sink(second)},
                        [](std::exception_ptr) { throw std::runtime_error("stop"); });
            });
  batch.add(
      {.url = testing::service_url("https", "/_t/stall?seconds=20"), .headers = {}, .sink = {}},
      [](std::exception_ptr) { ADD_FAILURE() << "dropped with the run"; });
  EXPECT_THROW(batch.run(), std::runtime_error);
  EXPECT_EQ(first, testing::det_bytes(300));
  EXPECT_EQ(second, testing::det_bytes(500));
  // Whatever the run left open, the next request works as in a fresh process.
  EXPECT_EQ(http_get(testing::service_url("https", "/_t/bytes?n=1000"), {}),
            testing::det_bytes(1000));
}

}  // namespace
}  // namespace quavelin
