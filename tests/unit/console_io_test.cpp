/*
 * Checks the console's line output, prompts, pause and quiet input with standard input and output
 * redirected to prepared bytes and a capture. Output tests compare exact bytes, including how
 * control characters are masked. Input tests read line after line until end_of_input is thrown,
 * and show what stays available for the next read.
 */
#include "console/console_io.h"

#include <gtest/gtest.h>

#include <string>

#include "console_redirect.h"

namespace quavelin {
namespace {

using testing::captured_output;
using testing::fed_input;

constexpr std::string_view pause_notice = "请按任意键继续. . .";

TEST(PrintLine, WritesTheTextAndOneLineEnd) {
  captured_output out;
  print_line("正在存储---'a'-'b'");
  print_line("");
  EXPECT_EQ(out.text(), "正在存储---'a'-'b'\n\n");
}

// text is a std::string so that it can hold a NUL; name becomes part of the test's name, where
// letters, digits and underscores are allowed.
struct printable_case {
  const char* name;
  std::string text;
  std::string shown;
};

class Printable : public ::testing::TestWithParam<printable_case> {};

TEST_P(Printable, ShowsControlCharactersAsUnderscoresOnly) {
  EXPECT_EQ(printable(GetParam().text), GetParam().shown);
}

// A C1 control is two bytes in UTF-8 but yields one underscore. Its literal is split because a hex
// escape would swallow the digits of "31m". Bytes 80 to 9f are masked only right after c2, so
// those inside a CJK character stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, Printable,
    ::testing::Values(
        printable_case{"plain", "正在存储---'a'-'b'", "正在存储---'a'-'b'"},
        printable_case{"nul_and_c0", std::string("a\0b\x01\x08\x0b\x1f", 7), "a_b____"},
        printable_case{"line_feed_and_return", "one\ntwo\r\n", "one_two__"},
        printable_case{"escape_sequence", "\x1b[2J\x1b]0;t\x07", "_[2J_]0;t_"},
        printable_case{"delete", "a\x7f", "a_"},
        printable_case{"c1_first_csi_last",
                       "\xc2\x80\xc2\x9b"
                       "31m\xc2\x9f",
                       "__31m_"},
        printable_case{"tab_kept", "a\tb", "a\tb"},
        printable_case{"latin1_after_c1_kept", "\xc2\xa0\xc2\xbf\xc3\xa9",
                       "\xc2\xa0\xc2\xbf\xc3\xa9"},
        printable_case{"cjk_and_emoji_kept", "周杰伦\xf0\x9f\x8e\xb5", "周杰伦\xf0\x9f\x8e\xb5"},
        printable_case{"continuation_bytes_of_cjk_kept", "\xe4\x80\x9b\xe2\x80\x80",
                       "\xe4\x80\x9b\xe2\x80\x80"},
        printable_case{"invalid_utf8_kept", "\xff\xfe\x80\x9b\xc2", "\xff\xfe\x80\x9b\xc2"},
        printable_case{"lone_c2_before_control", "\xc2\x1b", "\xc2_"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintLine, ShowsControlCharactersButEndsTheLineItself) {
  captured_output out;
  // The line feed inside the text is masked like the rest; the one at the end of the output is
  // print_line's own.
  print_line("a\x1b[2Jb\rc\n");
  EXPECT_EQ(out.text(), "a_[2Jb_c_\n");
}

TEST(PromptLine, ReturnsEachLineWithoutItsLineEndThenEndOfInput) {
  fed_input in("first\n second\r\n\nlast");
  captured_output out;
  EXPECT_EQ(prompt_line("a："), "first");
  // Only the line feed is taken off: leading blanks and a carriage return stay. "last" has no line
  // feed and still counts as a line, so the exception comes one call later, after its prompt was
  // printed.
  EXPECT_EQ(prompt_line("b："), " second\r");
  EXPECT_EQ(prompt_line("c："), "");
  EXPECT_EQ(prompt_line("d："), "last");
  EXPECT_THROW(prompt_line("e："), end_of_input);
  EXPECT_EQ(out.text(), "a：b：c：d：e：");
}

TEST(PromptLine, KeepsNulInvalidUtf8AndHugeLinesIntact) {
  // The explicit length keeps the bytes after the NUL, which would otherwise end the string.
  const std::string odd("x\0y\xff\xc3", 5);
  const std::string huge(1 << 20, '7');
  fed_input in(odd + "\n" + huge + "\n");
  captured_output out;
  EXPECT_EQ(prompt_line(""), odd);
  EXPECT_EQ(prompt_line(""), huge);
  EXPECT_THROW(prompt_line(""), end_of_input);
}

TEST(PauseForKey, OffATerminalConsumesOneLine) {
  fed_input in("any key\nnext\n");
  captured_output out;
  // Takes "any key" up to its line feed, not a single character, so the next prompt starts cleanly
  // at "next".
  pause_for_key();
  EXPECT_EQ(prompt_line(""), "next");
  EXPECT_EQ(out.text(), std::string(pause_notice) + "\n");
}

TEST(PauseForKey, AtEndOfInputThrowsAfterTheNotice) {
  fed_input in("");
  captured_output out;
  EXPECT_THROW(pause_for_key(), end_of_input);
  // No line feed follows the notice here, unlike after a successful pause.
  EXPECT_EQ(out.text(), pause_notice);
}

TEST(QuietInput, OffATerminalKeepsWhatWasTyped) {
  fed_input in("1\n2\n");
  captured_output out;
  EXPECT_EQ(prompt_line(""), "1");
  { const quiet_input quiet; }
  EXPECT_EQ(prompt_line(""), "2");
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace quavelin
