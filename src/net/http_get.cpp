#include "net/http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/curl_failure.h"
#include "net/curl_handle.h"
#include "net/retry_rule.h"
#include "platform/server_trust.h"
#include "platform/system.h"
#include "text/ascii_case.h"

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
  if (code != CURLE_OK) throw http_failure(curl_failure(code));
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
      throw http_failure({.kind = failure_kind::transfer_not_started});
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
  if (head == nullptr) throw http_failure({.kind = failure_kind::out_of_memory});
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

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307;
}

bool is_web_url(std::string_view url) {
  return ascii_istarts_with(url, "http://") || ascii_istarts_with(url, "https://");
}

// The host a URL's connection goes to, as libcurl reads it, in lower case; a
// URL it cannot read stands for a host of its own (its request fails at once).
std::string host_of(const std::string& url) {
  const curl_parsed_url parsed(curl_url());
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return url;
  }
  const curl_text kept(host);
  std::string name = host;
  for (char& c : name) c = ascii_lower(c);
  return name;
}

template <typename T>
void set(CURL* easy, CURLoption option, T value) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) throw http_failure(curl_failure(code));
}

http_failure multi_failure(CURLMcode code) {
  if (code == CURLM_OUT_OF_MEMORY) return http_failure({.kind = failure_kind::out_of_memory});
  return http_failure({.source = code_source::libcurl, .code = code});
}

// The scheme a redirect target names ("ftp"), or nothing when it names none.
std::string scheme_of(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > 32) return "";
  const std::string_view scheme = target.substr(0, colon);
  const bool plain = std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
  return plain && std::isalpha(static_cast<unsigned char>(scheme.front())) ? std::string(scheme)
                                                                           : "";
}

}  // namespace

struct http_batch::engine {
  // A request of the batch, from its first hop to its end.
  struct job {
    std::uint64_t order = 0;
    http_request request;
    request_done done;
    curl_header_list header_list;
    std::string target;  // the hop to make next
    std::string host;    // the target's
    int redirects = 0;
    int attempt = 1;  // of the hop to make next
    // A request tried again later is in no connection meanwhile.
    steady::time_point not_before{};
  };

  // One hop of a request: an easy handle of its own in the process's multi
  // handle, on a connection of its own.
  struct hop {
    engine* batch = nullptr;
    std::unique_ptr<job> owner;
    platform::server_check server{};
    steady::time_point last_received = steady::now();
    steady::duration own_time_then{};  // the batch's own time at last_received
    bool silent_too_long = false;
    bool answer_begun = false;  // a line of the answer's head has arrived
    bool status_known = false;  // whether the answer is a success, known at its first body byte
    bool to_sink = false;
    bool head_given = false;
    std::exception_ptr sink_failure{};  // what the sink threw; libcurl itself only sees an error
    curl_easy handle;
    bool attached = false;
  };

  std::uint64_t next_order = 0;
  std::vector<std::unique_ptr<job>> waiting;  // in order
  std::vector<std::unique_ptr<hop>> running;
  // Connections open, by host. The batch keeps this count itself rather than
  // leave it to libcurl's limit per host, which would hold a transfer back
  // inside the multi handle: a request waiting for room is in no transfer at
  // all, its silence not yet counted, and those waiting start in their order.
  std::map<std::string, std::size_t> connections;
  // Time spent in sinks and done callbacks (writing to the screen or the
  // disk): no request counts it as silence of its server.
  steady::duration own_time{};

  ~engine() {
    while (!running.empty()) drop(*running.back());
  }

  void queue(std::unique_ptr<job> j) {
    j->host = host_of(j->target);
    const auto at = std::find_if(waiting.begin(), waiting.end(),
                                 [&](const auto& other) { return other->order > j->order; });
    waiting.insert(at, std::move(j));
  }

  // Detaches and frees a hop; hands back its request.
  std::unique_ptr<job> drop(hop& h) {
    if (h.attached) curl_multi_remove_handle(transfers().multi(), h.handle.get());
    h.handle.reset();
    std::unique_ptr<job> owner = std::move(h.owner);
    --connections[owner->host];
    const auto at = std::find_if(running.begin(), running.end(),
                                 [&](const auto& other) { return other.get() == &h; });
    running.erase(at);
    return owner;
  }

  void start_ready() {
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (connections[(*it)->host] >= max_connections_per_host ||
          (*it)->not_before > steady::now()) {
        ++it;
        continue;
      }
      std::unique_ptr<job> j = std::move(*it);
      it = waiting.erase(it);
      std::exception_ptr failure;
      try {
        start(std::move(j));
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        std::unique_ptr<job> back = drop(*running.back());
        end(*back, failure);
        it = waiting.begin();  // the callback may have added requests
      }
    }
  }

  // Once started, the request is the last hop's, even when starting fails.
  void start(std::unique_ptr<job> j) {
    auto started = std::make_unique<hop>();
    started->owner = std::move(j);
    running.push_back(std::move(started));
    hop& h = *running.back();
    ++connections[h.owner->host];
    h.batch = this;
    h.own_time_then = own_time;
    h.handle.reset(curl_easy_init());
    if (!h.handle) throw http_failure({.kind = failure_kind::transfer_not_started});
    CURL* const easy = h.handle.get();
    h.server.transfer = easy;

    set(easy, CURLOPT_PRIVATE, static_cast<void*>(&h));
    set(easy, CURLOPT_SHARE, transfers().share());
    set(easy, CURLOPT_URL, h.owner->target.c_str());
    set(easy, CURLOPT_HTTPGET, 1L);
    set(easy, CURLOPT_HTTPHEADER, h.owner->header_list.get());
    set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    set(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Only HTTP/1.1 has a connection that the request can close; it is also
    // all the service needs.
    set(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    set(easy, CURLOPT_FORBID_REUSE, 1L);
    const CURLcode trust = platform::check_server_by_system_trust(h.server);
    if (trust != CURLE_OK) throw http_failure(curl_failure(trust));
    set(easy, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    // An empty proxy keeps libcurl from taking one from the environment.
    set(easy, CURLOPT_PROXY, "");
    set(easy, CURLOPT_NOSIGNAL, 1L);
    set(easy, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
    set(easy, CURLOPT_WRITEFUNCTION, on_body);
    set(easy, CURLOPT_WRITEDATA, &h);
    set(easy, CURLOPT_HEADERFUNCTION, on_header);
    set(easy, CURLOPT_HEADERDATA, &h);
    set(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    set(easy, CURLOPT_XFERINFODATA, &h);
    set(easy, CURLOPT_NOPROGRESS, 0L);

    const CURLMcode code = curl_multi_add_handle(transfers().multi(), easy);
    if (code != CURLM_OK) throw multi_failure(code);
    h.attached = true;
  }

  // Tells the request's owner how it ended; the time that takes is the
  // program's own.
  void end(job& j, std::exception_ptr failure) {
    const steady::time_point before = steady::now();
    struct count_own_time {
      engine& batch;
      steady::time_point before;
      ~count_own_time() { batch.own_time += steady::now() - before; }
    } counting{*this, before};
    if (j.done) j.done(failure);
  }

  // The verdict on a hop that libcurl has finished: the request ends, or
  // its next hop waits for room.
  void finish(hop& h, CURLcode code) {
    platform::note_refusal(h.server, code);
    std::string retry_after;
    std::string date;
    const attempt_end met = what_it_met(h, code, retry_after, date);
    if (const auto wait = retry_wait(met, h.owner->attempt, std::time(nullptr))) {
      // Tried again after the wait, which holds no connection and no other
      // request back.
      std::unique_ptr<job> j = drop(h);
      ++j->attempt;
      j->not_before = steady::now() + *wait;
      queue(std::move(j));
      return;
    }
    std::exception_ptr failure;
    bool next_hop = false;
    try {
      next_hop = judge(h, code);
    } catch (...) {
      failure = std::current_exception();
    }
    std::unique_ptr<job> j = drop(h);
    if (next_hop) {
      j->attempt = 1;
      queue(std::move(j));
      return;
    }
    end(*j, failure);
  }

  // Whether the connection was refused, or reset or closed before any byte
  // of an answer came: then the server has acted on nothing, and the sink
  // has been given nothing.
  static bool no_answer_came(CURLcode code, const hop& h) {
    switch (code) {
      case CURLE_COULDNT_CONNECT:
      case CURLE_GOT_NOTHING:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
        return !h.answer_begun && !h.head_given;
      default:
        return false;
    }
  }

  static std::string header_value(CURL* easy, const char* name) {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return "";
    return header->value;
  }

  // A refusal of the program's own that ended the hop, the first that holds
  // of: the server's certificate, the sink's failure, a silent server. None
  // when the hop met none; then libcurl's result and the answer tell.
  static std::exception_ptr own_refusal(const hop& h) {
    if (h.server.refusal != platform::certificate_fault::none) {
      return std::make_exception_ptr(
          http_failure(curl_failure(CURLE_PEER_FAILED_VERIFICATION, h.handle.get(), h.owner->host,
                                    h.server.refusal, h.server.code)));
    }
    if (h.sink_failure) return h.sink_failure;
    if (h.silent_too_long) {
      return std::make_exception_ptr(http_failure({.kind = failure_kind::no_data_for_30_seconds}));
    }
    return nullptr;
  }

  // What the hop met, as far as trying it again goes: a refusal of our own
  // is never tried again. The answer's header values are kept in the two
  // strings.
  static attempt_end what_it_met(hop& h, CURLcode code, std::string& retry_after,
                                 std::string& date) {
    attempt_end met;
    if (own_refusal(h)) return met;
    if (code != CURLE_OK) {
      met.no_answer = no_answer_came(code, h);
      return met;
    }
    CURL* const easy = h.handle.get();
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &met.status);
    if (is_success(met.status)) {
      const auto& slows_down = h.owner->request.slows_down;
      if (!slows_down || !slows_down()) return met;
      met.asks_to_slow_down = true;
    }
    retry_after = header_value(easy, "Retry-After");
    date = header_value(easy, "Date");
    met.retry_after = retry_after;
    met.date = date;
    return met;
  }

  // Whether the request goes on to the hop its redirect names; throws its
  // failure.
  static bool judge(hop& h, CURLcode code) {
    CURL* const easy = h.handle.get();
    if (const std::exception_ptr refusal = own_refusal(h)) std::rethrow_exception(refusal);
    if (code != CURLE_OK) {
      throw http_failure(curl_failure(code, easy, h.owner->host, h.server.refusal, h.server.code));
    }

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (is_success(status)) {
      if (!h.head_given) give_head(h);  // an empty body
      return false;
    }
    if (is_too_frequent_status(status)) throw http_failure({.kind = failure_kind::too_frequent});
    if (!is_followed_redirect(status)) {
      throw http_failure({.kind = failure_kind::http_status, .status = status});
    }
    char* location = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) {
      throw http_failure({.kind = failure_kind::redirect_without_location, .status = status});
    }
    std::string target = location;
    if (!is_web_url(target)) {
      throw http_failure(
          {.kind = failure_kind::redirect_scheme_refused, .text = scheme_of(location)});
    }
    job& j = *h.owner;
    if (j.redirects == max_redirects)
      throw http_failure({.kind = failure_kind::too_many_redirects});
    if (j.request.check_redirect) j.request.check_redirect(target);
    ++j.redirects;
    j.target = std::move(target);
    return true;
  }

  void run() {
    CURLM* const multi = transfers().multi();
    start_ready();
    while (!running.empty() || !waiting.empty()) {
      int still_running = 0;
      CURLMcode code = curl_multi_perform(multi, &still_running);
      if (code != CURLM_OK) throw multi_failure(code);
      // One ended request at a time: the request that takes its room starts
      // (and libcurl goes on with the others) before the next one's owner
      // reads its answer.
      if (finish_one(multi)) {
        start_ready();
        continue;
      }
      start_ready();
      if (running.empty() && waiting.empty()) break;
      // With no transfer at all, libcurl's poll still waits its time.
      code = curl_multi_poll(multi, nullptr, 0, poll_milliseconds(), nullptr);
      if (code != CURLM_OK) throw multi_failure(code);
    }
  }

  // Finishes a request libcurl has ended, if there is one.
  bool finish_one(CURLM* multi) {
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* found = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &found);
      const CURLcode result = message->data.result;
      finish(*static_cast<hop*>(found), result);
      return true;
    }
    return false;
  }

  // Until the next request due later may start, a second at most.
  int poll_milliseconds() const {
    auto wait = std::chrono::milliseconds(1000);
    const steady::time_point now = steady::now();
    for (const auto& j : waiting) {
      if (j->not_before <= now) continue;
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(j->not_before - now));
    }
    return static_cast<int>(wait.count());
  }

  static http_head head_of(CURL* easy) {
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

  static void give_head(hop& h) {
    h.head_given = true;
    const http_sink& sink = h.owner->request.sink;
    if (sink.head) sink.head(head_of(h.handle.get()));
  }

  static void heard(hop& h) {
    h.last_received = steady::now();
    h.own_time_then = h.batch->own_time;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& h = *static_cast<hop*>(user);
    const std::size_t n = size * count;
    heard(h);
    if (!h.status_known) {
      long status = 0;
      curl_easy_getinfo(h.handle.get(), CURLINFO_RESPONSE_CODE, &status);
      h.status_known = true;
      h.to_sink = is_success(status);
    }
    if (!h.to_sink) return n;  // a redirect's or a failure's own page
    // Silence is time spent waiting for the network: the time a sink takes
    // (a slow disk, a terminal stopped with Ctrl-S) counts for no request.
    const steady::time_point before = steady::now();
    std::size_t taken = n;
    try {
      if (!h.head_given) give_head(h);
      const http_sink& sink = h.owner->request.sink;
      if (sink.data) sink.data(std::string_view(data, n));
    } catch (...) {
      h.sink_failure = std::current_exception();
      taken = CURL_WRITEFUNC_ERROR;
    }
    h.batch->own_time += steady::now() - before;
    heard(h);
    return taken;
  }

  static std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    auto& h = *static_cast<hop*>(user);
    heard(h);
    h.answer_begun = true;
    return size * count;
  }

  // libcurl calls this about once a second even while nothing arrives, so it
  // sees a server that went quiet before the headers as well as mid-body.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& h = *static_cast<hop*>(user);
    const steady::duration own = h.batch->own_time - h.own_time_then;
    if (steady::now() - h.last_received - own < silence_limit) return 0;
    h.silent_too_long = true;
    return 1;
  }
};

http_batch::http_batch() : engine_(std::make_unique<engine>()) {}

http_batch::~http_batch() = default;

void http_batch::add(http_request request, request_done done) {
  init_curl_once();
  auto j = std::make_unique<engine::job>();
  j->order = engine_->next_order++;
  j->header_list = request_header_list(request.headers);
  j->target = request.url;
  j->request = std::move(request);
  j->done = std::move(done);
  engine_->queue(std::move(j));
}

void http_batch::run() { engine_->run(); }

void http_get_to(const std::string& url, const std::vector<std::string>& headers,
                 const http_sink& sink, const redirect_check& check_redirect) {
  http_batch batch;
  std::exception_ptr failure;
  batch.add({.url = url, .headers = headers, .sink = sink, .check_redirect = check_redirect},
            [&failure](std::exception_ptr ended) { failure = std::move(ended); });
  batch.run();
  if (failure) std::rethrow_exception(failure);
}

http_sink memory_sink(std::string& body, std::size_t max_body) {
  const auto too_large = [max_body] {
    return http_failure({.kind = failure_kind::answer_too_large, .bytes = max_body});
  };
  return {
      .head =
          [too_large, max_body, &body](const http_head& head) {
            if (head.content_length && *head.content_length > max_body) throw too_large();
            body.clear();
          },
      .data =
          [too_large, max_body, &body](std::string_view piece) {
            if (piece.size() > max_body - body.size()) throw too_large();
            body.append(piece);
          },
  };
}

std::string http_get(const std::string& url, const std::vector<std::string>& headers,
                     std::size_t max_body) {
  std::string body;
  http_get_to(url, headers, memory_sink(body, max_body));
  return body;
}

}  // namespace quavelin
