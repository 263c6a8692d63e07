#include "net/http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "net/ascii_case.h"
#include "net/curl_handle.h"
#include "net/retry_rule.h"
#include "platform/server_trust.h"
#include "platform/system.h"

namespace quavelin {
namespace {

using steady = std::chrono::steady_clock;

constexpr long connect_timeout_seconds = 15;
constexpr auto silence_limit = std::chrono::seconds(30);
constexpr int max_redirects = 10;
// Large pieces keep the calls per byte few for a song of many megabytes.
constexpr long receive_buffer_bytes = 256 * 1024;

// libcurl wants this once per process before its first handle. A forked
// worker inherits it when the main process has fetched before; otherwise it
// makes its own.
void init_curl_once() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) throw http_failure(curl_easy_strerror(code));
}

// What this process keeps from one request to the next: a multi handle,
// which holds the trust store built from a CA bundle (read once per process
// rather than once per connection) and the name lookups, and a share that
// hands TLS sessions on for resumption. Each request runs on an easy handle
// of its own, so nothing a failed transfer leaves in its handle (libcurl
// keeps the receive buffer after some failures, then refuses every later
// request's buffer size) reaches the next. A forked worker inherits its
// parent's handles as copies it must neither use nor free (they share nothing
// it could safely touch), and makes its own.
class process_transfers {
 public:
  ~process_transfers() {
    if (owner_ != platform::process_id()) {
      static_cast<void>(multi_.release());
      static_cast<void>(share_.release());
    }
  }

  CURLM* multi() {
    own();
    return multi_.get();
  }
  CURLSH* share() {
    own();
    return share_.get();
  }

 private:
  void own() {
    if (owner_ == platform::process_id()) return;
    if (owner_ != 0) {  // kept in sight, so no leak checker minds them
      inherited_multi_ = multi_.release();
      inherited_share_ = share_.release();
    }
    multi_.reset(curl_multi_init());
    share_.reset(curl_share_init());
    if (!multi_ || !share_ ||
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) !=
            CURLSHE_OK) {
      throw http_failure("cannot start a transfer");
    }
    owner_ = platform::process_id();
  }

  curl_multi multi_;
  curl_share share_;
  unsigned long owner_ = 0;
  CURLM* inherited_multi_ = nullptr;
  CURLSH* inherited_share_ = nullptr;
};

process_transfers& transfers() {
  static process_transfers kept;
  return kept;
}

bool has_header(const std::vector<std::string>& headers, std::string_view name) {
  for (const std::string& line : headers) {
    const auto colon = line.find_first_of(":;");
    if (colon != std::string::npos && ascii_iequal(std::string_view(line).substr(0, colon), name)) {
      return true;
    }
  }
  return false;
}

void append(curl_header_list& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (head == nullptr) throw http_failure("out of memory");
  list.release();  // head is the same list, grown by one
  list.reset(head);
}

// The caller's lines, and no more than HTTP itself needs: a client that never
// reuses a connection says so with "Connection: close", and "Accept:" with no
// value keeps libcurl from adding its own "Accept: */*" (no Accept means the
// same thing).
curl_header_list request_header_list(const std::vector<std::string>& headers) {
  curl_header_list list;
  for (const std::string& line : headers) append(list, line);
  if (!has_header(headers, "Connection")) append(list, "Connection: close");
  if (!has_header(headers, "Accept")) append(list, "Accept:");
  return list;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

struct transfer {
  CURL* easy;
  const http_sink& sink;
  steady::time_point last_received = steady::now();
  bool silent_too_long = false;
  bool answer_begun = false;  // a line of the answer's head has arrived
  bool status_known = false;  // whether the answer is a success, known at its first body byte
  bool to_sink = false;
  bool head_given = false;
  std::exception_ptr sink_failure{};  // what the sink threw; libcurl itself only sees an error
};

http_head head_of(CURL* easy) {
  http_head head;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
  char* type = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    head.content_type = type;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    head.content_length = static_cast<std::uint64_t>(length);
  }
  return head;
}

void give_head(transfer& t) {
  t.head_given = true;
  if (t.sink.head) t.sink.head(head_of(t.easy));
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<transfer*>(user);
  const std::size_t n = size * count;
  t.last_received = steady::now();
  if (!t.status_known) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.status_known = true;
    t.to_sink = is_success(status);
  }
  if (!t.to_sink) return n;  // a redirect's or a failure's own page
  try {
    if (!t.head_given) give_head(t);
    if (t.sink.data) t.sink.data(std::string_view(data, n));
  } catch (...) {
    t.sink_failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  // Silence is time spent waiting for the network: the time the sink took
  // (a slow disk, a terminal stopped with Ctrl-S) does not count.
  t.last_received = steady::now();
  return n;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<transfer*>(user);
  t.last_received = steady::now();
  t.answer_begun = true;
  return size * count;
}

// libcurl calls this about once a second even while nothing arrives, so it
// sees a server that went quiet before the headers as well as mid-body.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<transfer*>(user);
  if (steady::now() - t.last_received < silence_limit) return 0;
  t.silent_too_long = true;
  return 1;
}

template <typename T>
void set(CURL* easy, CURLoption option, T value) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) throw http_failure(curl_easy_strerror(code));
}

std::string curl_reason(CURLcode code, const char* detail) {
  std::string reason = curl_easy_strerror(code);
  std::string_view extra = detail;
  while (!extra.empty() && (extra.back() == '\n' || extra.back() == '\r')) extra.remove_suffix(1);
  if (extra.empty()) return reason;
  // The detail often repeats the general words already; then it says it all.
  if (extra.find(reason) != std::string_view::npos) return std::string(extra);
  return reason.append(": ").append(extra);
}

struct answer {
  long status = 0;          // 0: no answer came, for the reason in `failure`
  std::string location;     // absolute, when the answer names one
  std::string retry_after;  // of an answer that is no success, when it has them
  std::string date;
  std::string failure;
};

// An easy handle in the process's multi handle for the length of one transfer.
class attached_transfer {
 public:
  attached_transfer(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    const CURLMcode code = curl_multi_add_handle(multi, easy);
    if (code != CURLM_OK) throw http_failure(curl_multi_strerror(code));
  }
  ~attached_transfer() { curl_multi_remove_handle(multi_, easy_); }
  attached_transfer(const attached_transfer&) = delete;
  attached_transfer& operator=(const attached_transfer&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

// Runs the transfer to its end and gives libcurl's verdict on it.
CURLcode perform(CURL* easy) {
  CURLM* const multi = transfers().multi();
  const attached_transfer attached(multi, easy);
  for (;;) {
    int running = 0;
    CURLMcode code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (code == CURLM_OK) code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) throw http_failure(curl_multi_strerror(code));
    if (running > 0) continue;
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        return message->data.result;
      }
    }
    throw http_failure("the transfer ended without a result");
  }
}

// Whether the connection was refused, or reset or closed before any byte
// of an answer came: then the server has acted on nothing, and the sink has
// been given nothing.
bool no_answer_came(CURLcode code, const transfer& t) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return !t.answer_begun && !t.head_given;
    default:
      return false;
  }
}

std::string header_value(CURL* easy, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return "";
  return header->value;
}

// One GET on a connection of its own. A success goes to the sink.
answer fetch(const std::string& url, curl_slist* headers, const http_sink& sink) {
  char error[CURL_ERROR_SIZE] = "";  // outlives the handle, which may write to it until freed
  const curl_easy handle(curl_easy_init());
  if (!handle) throw http_failure("cannot start a transfer");
  CURL* const easy = handle.get();
  transfer t{.easy = easy, .sink = sink};
  platform::server_check server{.transfer = easy};

  set(easy, CURLOPT_ERRORBUFFER, error);
  set(easy, CURLOPT_SHARE, transfers().share());
  set(easy, CURLOPT_URL, url.c_str());
  set(easy, CURLOPT_HTTPGET, 1L);
  set(easy, CURLOPT_HTTPHEADER, headers);
  set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  set(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Only HTTP/1.1 has a connection that the request can close; it is also
  // all the service needs.
  set(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  set(easy, CURLOPT_FORBID_REUSE, 1L);
  const CURLcode trust = platform::check_server_by_system_trust(server);
  if (trust != CURLE_OK) throw http_failure(curl_easy_strerror(trust));
  set(easy, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
  // An empty proxy keeps libcurl from taking one from the environment.
  set(easy, CURLOPT_PROXY, "");
  set(easy, CURLOPT_NOSIGNAL, 1L);
  set(easy, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  set(easy, CURLOPT_WRITEFUNCTION, on_body);
  set(easy, CURLOPT_WRITEDATA, &t);
  set(easy, CURLOPT_HEADERFUNCTION, on_header);
  set(easy, CURLOPT_HEADERDATA, &t);
  set(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  set(easy, CURLOPT_XFERINFODATA, &t);
  set(easy, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = perform(easy);
  if (!server.refusal.empty()) throw http_failure(server.refusal);
  if (t.sink_failure) std::rethrow_exception(t.sink_failure);
  if (t.silent_too_long) throw http_failure("no data received for 30 seconds");
  if (code != CURLE_OK) {
    if (!no_answer_came(code, t)) throw http_failure(curl_reason(code, error));
    answer none;
    none.failure = curl_reason(code, error);
    return none;
  }

  answer a;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &a.status);
  if (is_success(a.status)) {
    if (!t.head_given) give_head(t);  // an empty body
    return a;
  }
  char* location = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    a.location = location;
  }
  a.retry_after = header_value(easy, "Retry-After");
  a.date = header_value(easy, "Date");
  return a;
}

// fetch, tried again while the retry rule says so. The waiting sleeps this
// process only (a crawl's workers each wait for their own requests), and an
// ending signal ends it as at any other time.
answer fetch_with_retries(const std::string& url, curl_slist* headers, const http_sink& sink) {
  for (int attempt = 1;; ++attempt) {
    answer a = fetch(url, headers, sink);
    const attempt_end met{.no_answer = a.status == 0,
                          .status = a.status,
                          .retry_after = a.retry_after,
                          .date = a.date};
    const auto wait = retry_wait(met, attempt, std::time(nullptr));
    if (!wait) return a;
    std::this_thread::sleep_for(*wait);
  }
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequal(text.substr(0, prefix.size()), prefix);
}

bool is_web_url(std::string_view url) {
  return starts_with_ascii_ci(url, "http://") || starts_with_ascii_ci(url, "https://");
}

}  // namespace

void http_get_to(const std::string& url, const std::vector<std::string>& headers,
                 const http_sink& sink, const redirect_check& check_redirect) {
  init_curl_once();
  const curl_header_list request_headers = request_header_list(headers);
  std::string target = url;
  for (int redirects = 0;; ++redirects) {
    answer a = fetch_with_retries(target, request_headers.get(), sink);
    if (a.status == 0) throw http_failure(a.failure);
    if (is_success(a.status)) return;
    const std::string status = "HTTP " + std::to_string(a.status);
    if (!is_followed_redirect(a.status)) throw http_failure(status);
    if (a.location.empty()) throw http_failure(status + " without a Location");
    if (!is_web_url(a.location)) {
      throw http_failure("redirect to a scheme other than http or https");
    }
    if (redirects == max_redirects) throw http_failure("too many redirects");
    if (check_redirect) check_redirect(a.location);
    target = std::move(a.location);
  }
}

std::string http_get(const std::string& url, const std::vector<std::string>& headers,
                     std::size_t max_body) {
  const auto too_large = [max_body] {
    return http_failure("response larger than " + std::to_string(max_body) + " bytes");
  };
  std::string body;
  const http_sink sink{
      .head =
          [&](const http_head& head) {
            if (head.content_length && *head.content_length > max_body) throw too_large();
          },
      .data =
          [&](std::string_view piece) {
            if (piece.size() > max_body - body.size()) throw too_large();
            body.append(piece);
          },
  };
  http_get_to(url, headers, sink);
  return body;
}

}  // namespace quavelin
