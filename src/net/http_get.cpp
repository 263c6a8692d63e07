#include "net/http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "net/curl_handle.h"

namespace quavelin {
namespace {

using steady = std::chrono::steady_clock;

constexpr long connect_timeout_seconds = 15;
constexpr auto silence_limit = std::chrono::seconds(30);
constexpr int max_redirects = 10;

// libcurl wants this once per process before its first handle. A forked
// worker inherits it when the main process has fetched before; otherwise it
// makes its own.
void init_curl_once() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) throw http_failure(curl_easy_strerror(code));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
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

struct transfer {
  std::string body;
  std::size_t max_body;
  steady::time_point last_received = steady::now();
  bool too_large = false;
  bool silent_too_long = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<transfer*>(user);
  const std::size_t n = size * count;
  t.last_received = steady::now();
  if (n > t.max_body - t.body.size()) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.body.append(data, n);
  return n;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<transfer*>(user)->last_received = steady::now();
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
  long status = 0;
  std::string location;  // absolute, when the answer names one
  std::string body;
};

// One GET on a fresh handle, never reused.
answer fetch(const std::string& url, curl_slist* headers, std::size_t max_body) {
  const curl_easy handle{curl_easy_init()};
  if (!handle) throw http_failure("cannot start a transfer");
  CURL* easy = handle.get();
  transfer t{.body = {}, .max_body = max_body};
  char error[CURL_ERROR_SIZE] = "";

  set(easy, CURLOPT_ERRORBUFFER, error);
  set(easy, CURLOPT_URL, url.c_str());
  set(easy, CURLOPT_HTTPGET, 1L);
  set(easy, CURLOPT_HTTPHEADER, headers);
  set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  set(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Only HTTP/1.1 has a connection that the request can close; it is also
  // all the service needs.
  set(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  set(easy, CURLOPT_FORBID_REUSE, 1L);
  // An empty proxy keeps libcurl from taking one from the environment.
  set(easy, CURLOPT_PROXY, "");
  set(easy, CURLOPT_NOSIGNAL, 1L);
  set(easy, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  // An announced length over the bound fails before any of the body arrives.
  set(easy, CURLOPT_MAXFILESIZE_LARGE,
      static_cast<curl_off_t>(
          std::min<std::uintmax_t>(max_body, std::numeric_limits<curl_off_t>::max())));
  set(easy, CURLOPT_WRITEFUNCTION, on_body);
  set(easy, CURLOPT_WRITEDATA, &t);
  set(easy, CURLOPT_HEADERFUNCTION, on_header);
  set(easy, CURLOPT_HEADERDATA, &t);
  set(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  set(easy, CURLOPT_XFERINFODATA, &t);
  set(easy, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(easy);
  if (t.silent_too_long) throw http_failure("no data received for 30 seconds");
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    throw http_failure("response larger than " + std::to_string(max_body) + " bytes");
  }
  if (code != CURLE_OK) throw http_failure(curl_reason(code, error));

  answer a;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &a.status);
  char* location = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    a.location = location;
  }
  a.body = std::move(t.body);
  return a;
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

std::string http_get(const std::string& url, const std::vector<std::string>& headers,
                     std::size_t max_body) {
  init_curl_once();
  const curl_header_list request_headers = request_header_list(headers);
  std::string target = url;
  for (int redirects = 0;; ++redirects) {
    answer a = fetch(target, request_headers.get(), max_body);
    if (a.status >= 200 && a.status <= 299) return std::move(a.body);
    const std::string status = "HTTP " + std::to_string(a.status);
    if (!is_followed_redirect(a.status)) throw http_failure(status);
    if (a.location.empty()) throw http_failure(status + " without a Location");
    if (!is_web_url(a.location)) {
      throw http_failure("redirect to a scheme other than http or https");
    }
    if (redirects == max_redirects) throw http_failure("too many redirects");
    target = std::move(a.location);
  }
}

}  // namespace quavelin
