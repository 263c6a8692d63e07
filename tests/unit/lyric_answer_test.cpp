/*
 * Feeds answer bodies to parse_lyric_answer and checks either the lyrics and translation it
 * returns or the message of the lyric_answer_error it throws. Each answer_case row becomes a test
 * of its own, and its failure text decides which of the two checks runs. A row with an empty
 * failure thus also demands that nothing is thrown.
 */
#include "service/lyric_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quavelin {
namespace {

// Rows fill this aggregate by position, so a new field in the middle would shift the values of
// every row.
struct answer_case {
  std::string label;
  std::string body;
  // No value beside an empty failure means an answer that was read well but holds no lyrics:
  // "lyric":"" must give nullopt, not an empty string. Rows with a failure do not have this
  // compared.
  std::optional<std::string> lyrics;
  std::string failure;  // empty: none
  // Last and defaulted so that rows can leave it out; leaving it out still asserts that no
  // translation is returned.
  std::optional<std::string> translation = std::nullopt;
};

// gtest finds this through the argument's namespace, so it must stay beside answer_case. It makes
// a failed test show the label instead of the struct's bytes.
void PrintTo(const answer_case& c, std::ostream* out) { *out << c.label; }

class lyric_answer_reading : public ::testing::TestWithParam<answer_case> {};

TEST_P(lyric_answer_reading, gives_the_text_or_the_reason) {
  const answer_case& c = GetParam();
  if (!c.failure.empty()) {
    try {
      parse_lyric_answer(c.body);
      // Reached only if the parser did not throw. An exception of another type passes the catch
      // below and fails the test too.
      FAIL() << "no failure";
    } catch (const lyric_answer_error& failure) {
      EXPECT_EQ(failure.what(), c.failure);
    }
    // Without this the parser would run again below, outside the try.
    return;
  }
  const lyric_answer answer = parse_lyric_answer(c.body);
  EXPECT_EQ(answer.lyrics, c.lyrics);
  EXPECT_EQ(answer.translation, c.translation);
}

// For bodies that are JSON but of the wrong shape, such as [200] or a code given as "200". Bodies
// that do not parse as JSON have their own message.
const std::string format_failure = "服务器返回的歌词格式无法识别";

// Labels become test names, so they must be unique and hold only letters, digits and underscores.
// The length 8 in escapes_decoded counts a, the zero byte, b, the quote, the backslash and three
// bytes of UTF-8; without it the string would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    answers, lyric_answer_reading,
    ::testing::Values(
        answer_case{"lyrics",
                    R"({"sgc":false,"lrc":{"version":12,"lyric":"[00:12.34]第一行\n[00:15.67]二"},)"
                    R"("tlyric":{"version":3,"lyric":"[00:12.34]one"},"code":200})",
                    "[00:12.34]第一行\n[00:15.67]二", "", "[00:12.34]one"},
        // A translation that is no text is none, and costs the lyrics nothing.
        answer_case{"untranslated",
                    R"({"lrc":{"lyric":"[00:01]x"},"tlyric":{"version":0,"lyric":""},"code":200})",
                    "[00:01]x", ""},
        answer_case{"translation_null", R"({"lrc":{"lyric":"[00:01]x"},"tlyric":null,"code":200})",
                    "[00:01]x", ""},
        answer_case{"translation_text_null",
                    R"({"lrc":{"lyric":"[00:01]x"},"tlyric":{"lyric":null},"code":200})",
                    "[00:01]x", ""},
        answer_case{"translation_not_text",
                    R"({"lrc":{"lyric":"[00:01]x"},"tlyric":{"lyric":[1]},"code":200})", "[00:01]x",
                    ""},
        answer_case{"translation_not_object",
                    R"({"lrc":{"lyric":"[00:01]x"},"tlyric":"[00:01]y","code":200})", "[00:01]x",
                    ""},
        answer_case{"translation_without_lyrics",
                    R"({"lrc":{"lyric":""},"tlyric":{"lyric":"[00:01]y"},"code":200})",
                    std::nullopt, ""},
        answer_case{"escapes_decoded", R"({"lrc":{"lyric":"a\u0000b\"\\\u6b4c"},"code":200})",
                    std::string("a\0b\"\\歌", 8), ""},
        answer_case{"nolyric", R"({"sgc":true,"nolyric":true,"code":200})", std::nullopt, ""},
        answer_case{"nolyric_wins", R"({"nolyric":true,"lrc":{"lyric":"[00:01]x"},"code":200})",
                    std::nullopt, ""},
        answer_case{"uncollected", R"({"uncollected":true,"code":200})", std::nullopt, ""},
        answer_case{"empty_text", R"({"lrc":{"version":1,"lyric":""},"code":200})", std::nullopt,
                    ""},
        answer_case{"no_lrc", R"({"sgc":true,"needDesc":true,"briefDesc":null,"code":200})",
                    std::nullopt, ""},
        answer_case{"lrc_without_text", R"({"lrc":{"version":1},"code":200})", std::nullopt, ""},
        answer_case{"not_json", "<html><body>503</body></html>", std::nullopt,
                    "服务器返回的歌词不是JSON"},
        answer_case{"cut_short", R"({"lrc":{"lyric":"[00:01]x)", std::nullopt,
                    "服务器返回的歌词不是JSON"},
        answer_case{"not_utf8", "{\"lrc\":{\"lyric\":\"\xff\"},\"code\":200}", std::nullopt,
                    "服务器返回的歌词不是JSON"},
        answer_case{"refused", R"({"code":-460,"message":"Cheating"})", std::nullopt,
                    "服务器返回的歌词状态码为-460"},
        answer_case{"no_code", R"({"lrc":{"lyric":"x"}})", std::nullopt,
                    "服务器返回的歌词没有状态码"},
        answer_case{"code_as_text", R"({"lrc":{"lyric":"x"},"code":"200"})", std::nullopt,
                    format_failure},
        answer_case{"array", R"([200])", std::nullopt, format_failure},
        answer_case{"lrc_not_object", R"({"lrc":"x","code":200})", std::nullopt, format_failure},
        answer_case{"text_not_string", R"({"lrc":{"lyric":12},"code":200})", std::nullopt,
                    format_failure}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace quavelin
