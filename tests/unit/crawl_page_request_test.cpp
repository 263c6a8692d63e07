/*
 * Checks how a page request introduces itself and how strictly it reads text. The first two tests
 * pin the list of user agents and draw from it: choose_header() leaves its result in the shared
 * header, which the test reads after each call. The rest is a table of byte strings run through
 * require_utf8, which accepts by returning and refuses by throwing std::runtime_error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "crawl/page_request.h"

namespace quavelin {
namespace {

TEST(PageRequest, TheNineUserAgents) {
  // Order and exact bytes count here. Adjacent literals join into one entry, and the third and
  // fourth entries differ only in the last character, so a tidied string or a swapped pair fails.
  const std::array<std::string_view, 9> expected{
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
  EXPECT_EQ(ua_list, expected);
}

TEST(PageRequest, HeaderIsOneUserAgentLineFromTheList) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    choose_header();
    ASSERT_EQ(header.size(), 1U);
    // With position 0 rfind can match only at the start, so this is a prefix test. The prefix has
    // 12 characters, which is where substr begins below.
    ASSERT_EQ(header[0].rfind("User-Agent: ", 0), 0U) << header[0];
    const std::string value = header[0].substr(12);
    EXPECT_NE(std::find(ua_list.begin(), ua_list.end(), value), ua_list.end()) << value;
    seen.insert(value);
  }
  // Two hundred draws that keep landing on one entry are no random choice.
  EXPECT_GT(seen.size(), 1U);
}

struct utf8_case {
  const char* what;
  std::string bytes;
  bool valid;
};

void PrintTo(const utf8_case& c, std::ostream* os) { *os << c.what; }

class Utf8Cases : public testing::TestWithParam<utf8_case> {};

TEST_P(Utf8Cases, AcceptsOnlyStrictUtf8) {
  if (GetParam().valid) {
    EXPECT_NO_THROW(require_utf8(GetParam().bytes));
  } else {
    EXPECT_THROW(require_utf8(GetParam().bytes), std::runtime_error);
  }
}

using namespace std::string_literals;

// The s suffix keeps the byte after the NUL, where a plain literal would end at "a". Some refused
// entries sit just past a limit: F4 90 80 80 would decode to 0x110000, C0 AF is a two-byte
// spelling of 0x2F, and ED A0 80 would be U+D800. The last entry has its bad byte at index 100000,
// so a check that stops early would let it through.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Cases,
                         testing::Values(utf8_case{"empty", "", true},
                                         utf8_case{"CJK and emoji", "晴天 🎵", true},
                                         utf8_case{"NUL is a character", "a\0b"s, true},
                                         utf8_case{"largest code point", "\xf4\x8f\xbf\xbf", true},
                                         utf8_case{"GBK bytes", "\xc4\xe3\xba\xc3", false},
                                         utf8_case{"Latin-1 byte", "caf\xe9", false},
                                         utf8_case{"lone continuation byte", "a\x80", false},
                                         utf8_case{"cut off at the end", "晴\xe5\xa4", false},
                                         utf8_case{"overlong slash", "\xc0\xaf", false},
                                         utf8_case{"surrogate", "\xed\xa0\x80", false},
                                         utf8_case{"past U+10FFFF", "\xf4\x90\x80\x80", false},
                                         utf8_case{"invalid after a long valid run",
                                                   std::string(100000, 'x') + "\xff", false}));

}  // namespace
}  // namespace quavelin
