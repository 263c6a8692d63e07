/*
 * Fetches pages as UTF-8 text under one browser identity per process. choose_header fills the
 * process-wide header and url_request sends it with each request, so the choice has to come first;
 * until then the header list is empty. The whole body is checked before it is returned, so a
 * caller gets either valid text or an exception.
 */
#include "crawl/page_request.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <random>
#include <stdexcept>

#include "crawl/html_document.h"
#include "net/http_get.h"

namespace quavelin {

// Entries 4 and 9 lack their closing parenthesis; they are sent that way.
const std::array<std::string_view, 9> ua_list{
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.6) Gecko/20091201 Firefox/3.5.6",
    "Mozilla/5.0 (Windows NT 6.2) AppleWebKit/535.11 (KHTML, like Gecko) Chrome/17.0.963.12 "
    "Safari/535.11",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0; SLCC2; Media Center "
    "PC 6.0; InfoPath.3; MS-RTC LM 8; Zune 4.7)",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0; SLCC2; Media Center "
    "PC 6.0; InfoPath.3; MS-RTC LM 8; Zune 4.7",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0; SLCC2; .NET CLR "
    "2.0.50727; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; Zune 4.0; "
    "InfoPath.3; MS-RTC LM 8; .NET4.0C; .NET4.0E)",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0; .NET CLR 3.5.30729; "
    ".NET CLR 3.0.30729; .NET CLR 2.0.50727; Media Center PC 6.0)",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Win64; x64; Trident/5.0; .NET CLR "
    "3.5.30729; .NET CLR 3.0.30729; .NET CLR 2.0.50727; Media Center PC 6.0)",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Win64; x64; Trident/5.0; .NET CLR "
    "2.0.50727; SLCC2; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; Zune 4.0; "
    "Tablet PC 2.0; InfoPath.3; .NET4.0C; .NET4.0E)",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Win64; x64; Trident/5.0",
};

// Shared without a lock, so choose_header must not run while another thread is in url_request.
std::vector<std::string> header;

void choose_header() {
  // A fresh system seed in every process: a forked worker must not repeat the
  // choice its parent's generator state would give.
  std::random_device seed;
  std::mt19937 generator(seed());
  // Both bounds are inclusive, hence the minus one: nine entries give 0 to 8.
  std::uniform_int_distribution<std::size_t> pick(0, ua_list.size() - 1);
  // The assignment replaces the whole list, so a second call still leaves one line.
  header = {"User-Agent: " + std::string(ua_list[pick(generator)])};
}

void require_utf8(std::string_view body) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
  // ICU counts in 32 bits; a body is bounded well below that by http_get.
  if (body.size() > static_cast<std::size_t>(INT32_MAX))
    throw page_error({.kind = failure_kind::page_too_large});
  const auto length = static_cast<std::int32_t>(body.size());
  std::int32_t offset = 0;
  while (offset < length) {
    // U8_NEXT moves offset past what it reads, so the start is kept for the error: for the bytes
    // 61 62 FF the third pass reports 2.
    const std::int32_t start = offset;
    UChar32 c;
    // It reads no further than length, and a sequence cut off by the end of the body also makes c
    // negative.
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) {
      throw page_error(
          {.kind = failure_kind::page_not_utf8, .bytes = static_cast<std::uint64_t>(start)});
    }
  }
}

std::string url_request(const std::string& url) {
  std::string body = http_get(url, header);
  require_utf8(body);
  return body;
}

}  // namespace quavelin
