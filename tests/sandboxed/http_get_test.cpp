/*
 * Exercises http_get and http_get_to over real sockets: headers, redirects, certificates, size
 * bounds, retries and recovery after failures. Most tests shape the answer through the URL or a
 * scenario, then compare the returned body or failure text, and look in the service's request log
 * for what was really sent. Since that log is searched by text, tests that count requests use a
 * target or User-Agent of their own. Timing tests derive the waits between tries from the logged
 * arrival times, or from the local clock where nothing reaches the service.
 */
#include "net/http_get.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sandboxed/fake_service_client.h"

namespace quavelin {
namespace {

using testing::det_bytes;
using testing::headers_json;
using testing::service_url;
using testing::set_scenario;

const std::vector<std::string> probe_headers{"User-Agent: probe/1.0", "X-Probe: a b"};

// Gives the failure's text, or a marker no real failure uses when the request succeeds. Only
// http_failure is caught, so an exception of another type escapes and fails the test.
std::string failure_of(const std::string& url, std::size_t max_body = default_max_body) {
  try {
    http_get(url, probe_headers, max_body);
  } catch (const http_failure& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(http_get, sends_the_callers_headers_and_nothing_that_asks_for_more) {
  for (const char* scheme : {"http", "https"}) {
    const std::string echo = http_get(service_url(scheme, "/_t/echo"), probe_headers);
    // The whole list is compared, so a header added by the client itself, such as Accept or
    // Accept-Encoding, would fail here.
    EXPECT_EQ(headers_json(echo), "[[\"Host\", \"" + std::string(service_host) +
                                      "\"], [\"User-Agent\", \"probe/1.0\"], "
                                      "[\"X-Probe\", \"a b\"], [\"Connection\", \"close\"]]")
        << scheme;
  }
}

TEST(http_get, each_request_and_each_redirect_comes_on_a_connection_of_its_own) {
  for (const char* scheme : {"http", "https", "http", "https"}) {
    http_get(service_url(scheme, "/_t/redirect?n=2"), {"User-Agent: own-connection"});
  }
  const auto requests = testing::requests_containing("\"own-connection\"");
  ASSERT_EQ(requests.size(), 12u);  // each call: two redirects, then the echo
  std::set<std::string> connections;
  for (const std::string& request : requests) {
    // A "seq" of 1 marks the first request on its connection. Below, the rest of the record from
    // "conn" onwards serves as the key, so twelve different keys mean that no connection was
    // shared.
    EXPECT_NE(request.find("\"seq\": 1}"), std::string::npos) << request;
    connections.insert(request.substr(request.find("\"conn\": ")));
  }
  EXPECT_EQ(connections.size(), requests.size());
}

TEST(http_get, follows_each_redirect_code_with_a_get_carrying_the_same_headers) {
  for (const int code : {301, 302, 303, 307}) {
    const std::string echo = http_get(
        service_url("https", "/_t/redirect?n=1&code=" + std::to_string(code)), probe_headers);
    EXPECT_NE(echo.find("\"method\": \"GET\", \"target\": \"/_t/echo\""), std::string::npos)
        << code;
    EXPECT_NE(headers_json(echo).find("[\"User-Agent\", \"probe/1.0\"], [\"X-Probe\", \"a b\"]"),
              std::string::npos)
        << code;
  }
}

TEST(http_get, follows_ten_redirects_and_fails_on_the_eleventh) {
  // The bound is inclusive: ten redirects still reach the echo, one more is an error with a text
  // of its own.
  const std::string echo = http_get(service_url("https", "/_t/redirect?n=10"), probe_headers);
  EXPECT_NE(echo.find("\"target\": \"/_t/echo\""), std::string::npos);
  EXPECT_EQ(failure_of(service_url("https", "/_t/redirect?n=11")), "重定向次数过多");
}

TEST(http_get, redirects_across_schemes_and_hosts) {
  // The chain starts on https at the service host and ends on plain http at localhost, so both
  // scheme and host change in one hop.
  const std::string to = "http://localhost/_t/echo";
  const std::string echo =
      http_get(service_url("https", "/_t/redirect_to?url=" + to), probe_headers);
  EXPECT_NE(echo.find("\"scheme\": \"http\", \"host\": \"localhost\""), std::string::npos);
}

TEST(http_get, a_status_outside_success_is_a_failure_named_by_its_code) {
  // Unlike 301, 302, 303 and 307, a 308 is not followed but reported as a plain status failure.
  EXPECT_EQ(failure_of(service_url("https", "/_t/redirect?n=1&code=308")), "服务器返回 HTTP 308");
  // (Those a busy server answers are tried again first: see below.)
  for (const int code : {300, 304, 404, 501}) {
    // 300 and 304 lie in the redirect range, yet count as failures like 404 and 501. Success
    // covers the 2xx codes up to 299, and a 204 gives an empty string, not an error.
    EXPECT_EQ(failure_of(service_url("https", "/_t/status?code=" + std::to_string(code))),
              "服务器返回 HTTP " + std::to_string(code));
  }
  EXPECT_EQ(http_get(service_url("https", "/_t/status?code=299"), probe_headers), "status 299\n");
  EXPECT_EQ(http_get(service_url("https", "/_t/status?code=204"), probe_headers), "");
}

// The scheme is compared without regard to case and named in lower case, as FILE shows. The
// failure must come from the scheme check itself, hence the exact text.
TEST(http_get, never_follows_a_redirect_to_another_scheme) {
  const struct {
    const char* target;
    const char* reason;
  } cases[] = {
      {"file:///etc/hostname", "拒绝重定向到 file 地址"},
      {"FILE:///etc/hostname", "拒绝重定向到 file 地址"},
      {"ftp://localhost/x", "拒绝重定向到 ftp 地址"},
      {"gopher://localhost/x", "拒绝重定向到 gopher 地址"},
  };
  for (const auto& [target, reason] : cases) {
    EXPECT_EQ(failure_of(service_url("https", "/_t/redirect_to?url=" + std::string(target))),
              reason)
        << target;
  }
}

TEST(http_get, refuses_certificates_that_are_not_trusted_or_not_for_the_host) {
  // Two different faults with two different texts: a self-signed certificate, and one that does
  // not name the host asked for.
  EXPECT_EQ(failure_of("https://untrusted.test:8443/_t/echo"), "服务器证书不可信（自签名证书）");
  EXPECT_EQ(failure_of("https://wrong-name.test/_t/echo"),
            "服务器证书不可信（证书不属于 wrong-name.test）");
  // The trusted certificate names the service host: the same server passes.
  EXPECT_NO_THROW(http_get(service_url("https", "/_t/echo"), probe_headers));
}

TEST(http_get, returns_every_byte_up_to_the_bound_and_fails_beyond_it) {
  EXPECT_EQ(http_get(service_url("https", "/_t/bytes?n=70000"), probe_headers, 70000),
            det_bytes(70000));
  // The bound is the largest size allowed: 70000 bytes pass with a bound of 70000 and fail with
  // 69999. SIZE_MAX below makes sure that the largest possible bound does not wrap round in the
  // comparison.
  EXPECT_EQ(failure_of(service_url("https", "/_t/bytes?n=70000"), 69999),
            "回答过大（超过69999字节）");
  EXPECT_EQ(http_get(service_url("https", "/_t/bytes?n=70000"), probe_headers, SIZE_MAX),
            det_bytes(70000));
}

TEST(http_get, a_connection_closed_before_the_announced_length_is_a_failure) {
  EXPECT_EQ(failure_of(service_url("http", "/_t/truncated?send=100&announce=1000")),
            "数据不完整（收到100字节，应为1000字节）");
}

TEST(http_get_to, gives_the_sink_only_the_final_answer_with_what_it_said_of_itself) {
  std::vector<http_head> heads;
  std::string body;
  const http_sink sink{.head = [&](const http_head& head) { heads.push_back(head); },
                       .data = [&](std::string_view piece) { body.append(piece); }};
  // The inner query is escaped so that its ? and & stay part of the url parameter. The chain is
  // redirect_to, two 307 redirects, then the echo: four answers, of which the sink may hear only
  // the last.
  http_get_to(service_url("http", "/_t/redirect_to?url=/_t/redirect%3Fn%3D2%26code%3D307"),
              probe_headers, sink);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].status, 200);
  EXPECT_EQ(heads[0].content_type, "application/json");
  EXPECT_EQ(heads[0].content_length, body.size());
  EXPECT_NE(body.find("\"target\": \"/_t/echo\""), std::string::npos) << body;

  heads.clear();
  body.clear();
  // A failure's own page ("status 404") is no body of the transfer.
  EXPECT_THROW(http_get_to(service_url("http", "/_t/status?code=404"), probe_headers, sink),
               http_failure);
  // The sink is called for neither the head nor the body, so a caller that opens a file in its
  // head callback opens none for a failed request.
  EXPECT_TRUE(heads.empty());
  EXPECT_EQ(body, "");
  http_get_to(service_url("https", "/_t/status?code=204"), probe_headers, sink);
  ASSERT_EQ(heads.size(), 1u);  // also when there is no body at all
  EXPECT_EQ(heads[0].status, 204);
  EXPECT_EQ(body, "");
}

TEST(http_get_to, a_sink_or_a_redirect_check_that_throws_ends_the_transfer_with_its_exception) {
  // Not derived from std::exception, so it can only arrive here if the transfer passes on the
  // original exception instead of turning it into an http_failure.
  struct refused {};
  const http_sink keep_nothing{.head = {}, .data = [](std::string_view) {}};
  const http_sink refuse_head{.head = [](const http_head&) { throw refused{}; }, .data = {}};
  const http_sink refuse_data{.head = {}, .data = [](std::string_view) { throw refused{}; }};
  EXPECT_THROW(http_get_to(service_url("http", "/_t/bytes?n=5000"), probe_headers, refuse_head),
               refused);
  EXPECT_THROW(http_get_to(service_url("http", "/_t/bytes?n=5000"), probe_headers, refuse_data),
               refused);

  std::vector<std::string> targets;
  // The query sets this request apart from the other echoes in the log.
  const std::string to = "http://localhost/_t/echo?refused-redirect";
  EXPECT_THROW(
      http_get_to(service_url("https", "/_t/redirect_to?url=" + to), probe_headers, keep_nothing,
                  [&](const std::string& target) {
                    targets.push_back(target);
                    throw refused{};
                  }),
      refused);
  // The check was called once, with the full target URL, and before the request went out, as the
  // log holds no trace of it.
  EXPECT_EQ(targets, std::vector<std::string>{to});
  EXPECT_TRUE(testing::requests_containing("\"target\": \"/_t/echo?refused-redirect\"").empty());
}

// Answers one connection with raw bytes and closes it: a body whose end only
// the closed connection marks, which the fake service never sends.
class raw_server {
 public:
  // Port 0 lets the system choose a free port, which getsockname then writes back into address.
  // The socket already listens before the thread starts, so a client may connect as soon as the
  // constructor returns.
  explicit raw_server(std::string reply) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // The thread uses listener_ through this, so the object must stay where it is until the
    // destructor has joined it. The reply is moved into the lambda because the parameter ends with
    // the constructor.
    thread_ = std::thread([this, reply = std::move(reply)] {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char block[4096];
      // Reads up to the blank line that ends the request. Closing a socket with unread input can
      // reset the connection, and the client might then lose part of the reply.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, block, sizeof block);
        if (n <= 0) break;
        request.append(block, static_cast<std::size_t>(n));
      }
      for (std::string_view rest = reply; !rest.empty();) {
        // One send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a client
        // that hangs up early, as one does at its size bound, into an error return instead of a
        // SIGPIPE that would kill the test process.
        const ssize_t n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(client);
    });
  }
  ~raw_server() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes an accept that never got a client
    // Joined before the listener is closed, so the thread never uses a descriptor that is gone or
    // already given to something else.
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(http_get, bounds_a_body_of_unannounced_length_while_it_arrives) {
  const std::string body = det_bytes(300000);
  {
    // With no Content-Length to refuse in advance, the client has to count the bytes as they come
    // and stop once they pass 100000.
    raw_server server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    EXPECT_EQ(failure_of(server.url(), 100000), "回答过大（超过100000字节）");
  }
  // A second server is needed because each one answers a single connection.
  raw_server server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(http_get(server.url(), {}, body.size()), body);
}

TEST(http_get_to, a_body_of_unannounced_length_has_no_length_in_its_head) {
  raw_server server("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\nsome bytes");
  std::vector<http_head> heads;
  http_get_to(server.url(), {},
              {.head = [&](const http_head& head) { heads.push_back(head); },
               .data = [](std::string_view) {}});
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].content_type, "audio/mpeg");
  // An unknown length is nullopt, which a caller can tell from an announced length of 0.
  EXPECT_EQ(heads[0].content_length, std::nullopt);
}

// The times between the logged requests that hold this text.
std::vector<double> gaps_between(std::string_view text) {
  // n requests give n - 1 gaps, so a request that was never repeated gives an empty list, and so
  // does one that was never logged.
  const auto requests = testing::requests_containing(text);
  std::vector<double> gaps;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    gaps.push_back(testing::request_time(requests[i]) - testing::request_time(requests[i - 1]));
  }
  return gaps;
}

// An expected gap of 1 accepts 0.95 up to 1.7 seconds: little room for coming early, more for a
// slow machine. The size is asserted first because the loop indexes both lists; a mismatch leaves
// only this function, not the calling test.
void expect_about(const std::vector<double>& gaps, const std::vector<double>& expected,
                  const std::string& what) {
  ASSERT_EQ(gaps.size(), expected.size()) << what;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    EXPECT_GE(gaps[i], expected[i] - 0.05) << what << " gap " << i;
    EXPECT_LT(gaps[i], expected[i] + 0.7) << what << " gap " << i;
  }
}

TEST(http_get_to, a_busy_answer_or_a_connection_lost_before_an_answer_is_tried_again_alone) {
  // Each hop of a redirect chain is a request of its own, tried again on its
  // own; the sink hears only of the answer that came whole.
  set_scenario(R"({"faults": {
      "/_t/redirect_to?url=/_t/bytes%3Fn%3D7001": {"status": 503, "times": 1},
      "/_t/bytes?n=7001": {"reset": true, "times": 1}}})");
  std::vector<http_head> heads;
  std::string body;
  http_get_to(service_url("https", "/_t/redirect_to?url=/_t/bytes%3Fn%3D7001"), probe_headers,
              {.head = [&](const http_head& head) { heads.push_back(head); },
               .data = [&](std::string_view piece) { body.append(piece); }});
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].status, 200);
  EXPECT_EQ(body, det_bytes(7001));
  // The redirect and its target each fail once and are asked twice, one second apart. The closing
  // quote in the search text keeps longer targets out, and the "target" prefix keeps the
  // redirect's own record out of the second search.
  expect_about(gaps_between("\"target\": \"/_t/redirect_to?url=/_t/bytes%3Fn%3D7001\""), {1},
               "the redirect");
  expect_about(gaps_between("\"target\": \"/_t/bytes?n=7001\""), {1}, "its target");
}

TEST(http_get, a_server_that_stays_busy_is_asked_three_times_then_reported_as_ever) {
  // Without "times" the fault never ends. The gaps of 1 and 3 seconds mean three requests in all,
  // after which the last answer's status is reported.
  set_scenario(R"({"faults": {"/_t/echo?busy": {"status": 503}}})");
  EXPECT_EQ(failure_of(service_url("https", "/_t/echo?busy")), "服务器返回 HTTP 503");
  expect_about(gaps_between("\"target\": \"/_t/echo?busy\""), {1, 3}, "503");

  // Nothing listens at this port, so no log can show the tries. The elapsed time stands in for it:
  // the same waits of 1 and 3 seconds make at least 4.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of("http://127.0.0.1:1/"), "无法连接服务器 127.0.0.1（连接被拒绝）");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << "refused";
}

TEST(http_get, waits_as_long_as_the_answer_asks) {
  set_scenario(R"({"faults": {
      "/_t/echo?after-seconds": {"status": 429, "retry_after": 2, "times": 1},
      "/_t/echo?after-date": {"status": 503, "retry_after_date": 3, "times": 1}}})");
  http_get(service_url("https", "/_t/echo?after-seconds"), probe_headers);
  // A wait of two seconds, not the usual one, shows that Retry-After was obeyed.
  expect_about(gaps_between("\"target\": \"/_t/echo?after-seconds\""), {2}, "seconds");
  http_get(service_url("http", "/_t/echo?after-date"), probe_headers);
  // The clock may tick between the answer's Retry-After and its Date.
  const auto gaps = gaps_between("\"target\": \"/_t/echo?after-date\"");
  ASSERT_EQ(gaps.size(), 1u);
  // HTTP dates carry whole seconds, so a tick between the two can shorten the wait of 3 to 2; with
  // the usual margins that gives 1.95 to 3.7.
  EXPECT_GE(gaps[0], 1.95);
  EXPECT_LT(gaps[0], 3.7);
}

TEST(http_get, tries_nothing_else_again) {
  set_scenario(R"({"faults": {"/_t/echo?cut": {"truncate": 10}}})");
  const std::string once[] = {
      service_url("https", "/_t/status?code=404&once"),
      service_url("https", "/_t/echo?cut"),                           // a body cut short
      service_url("https", "/_t/redirect_to?url=ftp://localhost/x"),  // a redirect error
      "https://untrusted.test:8443/_t/echo",                          // a certificate
      "https://nowhere.invalid/",                                     // an unknown name
  };
  for (const std::string& url : once) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(failure_of(url), "(no failure)") << url;
    // A second try would come only after about a second, so ending within 900 ms rules one out,
    // even for failures the service never sees.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << url;
  }
  EXPECT_EQ(testing::requests_containing("\"target\": \"/_t/status?code=404&once\"").size(), 1u);
  EXPECT_EQ(testing::requests_containing("\"target\": \"/_t/echo?cut\"").size(), 1u);
}

TEST(http_get, works_in_a_forked_child_after_the_parent_used_it) {
  http_get(service_url("https", "/_t/echo"), probe_headers);
  // The child inherits a copy of whatever state the first request left in the process, and must
  // still be able to make a request of its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child may neither return nor throw into the test framework, or the remaining tests would
    // run twice. It catches everything, passes its result as the exit code, and leaves by _exit,
    // which skips the exit handlers inherited from the parent.
    bool ok = false;
    try {
      ok = http_get(service_url("https", "/_t/bytes?n=5000"), probe_headers) == det_bytes(5000);
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal is ruled
  // out first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A good request that needs a large receive buffer and a verified certificate.
void expect_a_good_request_works(const std::string& after) {
  EXPECT_EQ(http_get(service_url("https", "/_t/bytes?n=300000"), probe_headers), det_bytes(300000))
      << "after " << after;
}

TEST(http_get, a_request_after_a_failed_one_works_as_in_a_fresh_process) {
  const std::string failing[] = {
      "http://127.0.0.1:1/",                                        // connection refused
      "https://nowhere.invalid/",                                   // no such host
      "https://untrusted.test:8443/_t/echo",                        // untrusted certificate
      service_url("https", "/artist?id= 6452"),                     // not a valid URL
      service_url("http", "/_t/truncated?send=100&announce=1000"),  // body cut short
  };
  for (const std::string& url : failing) {
    EXPECT_NE(failure_of(url), "(no failure)") << url;
    expect_a_good_request_works(url);
  }
  // Now without good requests in between, so that anything the failures leave behind can pile up
  // before the final check.
  for (const std::string& url : failing) EXPECT_NE(failure_of(url), "(no failure)") << url;
  expect_a_good_request_works("all of them in a row");
}

TEST(http_get, resumes_tls_sessions_across_requests_and_failures) {
  const std::vector<std::string> resumed{"User-Agent: resumed"};
  http_get(service_url("https", "/_t/echo"), resumed);
  failure_of("https://nowhere.invalid/");
  http_get(service_url("https", "/_t/echo"), resumed);
  http_get(service_url("https", "/_t/redirect?n=1"), resumed);
  const auto requests = testing::requests_containing("\"resumed\"");
  // Two echoes, the redirect and its target make four; the failed lookup never reaches the
  // service. The first may need a full handshake and is not checked. The others come on new
  // connections, so they can resume only if the session is kept between calls and survives the
  // failure.
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_NE(requests[i].find("\"tls_resumed\": true"), std::string::npos) << requests[i];
  }
}

TEST(http_get, gives_up_on_a_server_that_sends_nothing_for_thirty_seconds) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of(service_url("https", "/_t/stall?seconds=45")), "30秒内没有收到数据");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(30));
  // Below the 45 seconds the service stalls, so the client gave up by itself, and far below the 60
  // that a second try would take.
  EXPECT_LT(waited, std::chrono::seconds(40));
  expect_a_good_request_works("a stall");
}

}  // namespace
}  // namespace quavelin
