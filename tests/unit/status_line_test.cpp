/*
 * Checks the one-line progress display by its exact output: the columns a text takes, what gives
 * way on a narrow terminal, how many rows a wrapped line covers, and the bytes that draw and erase
 * it. The first four groups are tables: one test body runs once per row, and the row's label names
 * the test. The last tests call the drawing functions in sequence, because these remember between
 * calls whether a line is on screen.
 */
#include "console/status_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "console/console_io.h"
#include "console_redirect.h"

namespace quavelin {
namespace {

// Sizes below are shown in this unit and cut to one decimal: 1300000 / 1048576 is 1.239, shown as
// 1.2.
constexpr std::uint64_t mib = 1024 * 1024;

struct columns_case {
  std::string label;
  std::string text;
  std::size_t columns;
};

// GoogleTest finds this overload through the type's namespace and prints the label in its messages
// instead of the struct's bytes.
void PrintTo(const columns_case& c, std::ostream* out) { *out << c.label; }

class display_columns_rule : public ::testing::TestWithParam<columns_case> {};

TEST_P(display_columns_rule, counts_what_a_terminal_draws) {
  EXPECT_EQ(display_columns(GetParam().text), GetParam().columns);
}

// Wide characters take two columns, so five of them and a hyphen make 11. In zero_width only e, a,
// b and the syllable's first letter count: 1 + 1 + 1 + 2 = 5. The label becomes part of the test's
// name, so it must be unique here and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    texts, display_columns_rule,
    ::testing::Values(columns_case{"ascii", "Love Story", 10},
                      columns_case{"cjk", "晴天-周杰伦", 11},
                      columns_case{"fullwidth", "ＡＢ１", 6}, columns_case{"emoji", "😀", 2},
                      // A combining accent, a zero-width space and a Hangul
                      // vowel that joins the syllable before it take no room.
                      columns_case{"zero_width", "e\u0301a\u200bb\u1100\u1161", 5},
                      // Ambiguous-width signs count narrow; so do bytes that are not UTF-8.
                      columns_case{"ambiguous_and_bad_bytes", "…\xff", 2}),
    [](const ::testing::TestParamInfo<columns_case>& info) { return info.param.label; });

struct status_case {
  std::string label;
  transfer_status status;
  std::size_t columns;
  std::string text;
};

void PrintTo(const status_case& c, std::ostream* out) { *out << c.label; }

class status_text_rule : public ::testing::TestWithParam<status_case> {};

TEST_P(status_text_rule, fits_the_terminal) {
  const status_case& c = GetParam();
  const std::string text = status_text(c.status, c.columns);
  EXPECT_EQ(text, c.text);
  // Strictly less, so the last column stays free and the cursor does not wrap. For zero columns
  // the bound is 1, which only a text of no width meets.
  EXPECT_LT(display_columns(text), std::max<std::size_t>(c.columns, 1));
}

// 1300000 bytes of 5 MiB are 24.8 percent, shown as 24%.
const transfer_status batch_song{"晴天-周杰伦", batch_position{3, 50}, 1300000, 5 * mib,
                                 512 * 1024};
const transfer_status unknown_length{"晴天-周杰伦", batch_position{3, 50}, 1300000, {}, 512 * 1024};
const transfer_status long_name{
    "Love Story (Taylor's Version)-Taylor Swift", {}, 1300000, 5 * mib, 512 * 1024};
const transfer_status wide_name{"周杰伦周杰伦周杰伦周杰伦-周杰伦", {}, 3 * mib, {}, 3 * mib / 2};

INSTANTIATE_TEST_SUITE_P(
    statuses, status_text_rule,
    ::testing::Values(
        status_case{"batch_wide_terminal", batch_song, 80,
                    "[3/50] 晴天-周杰伦  1.2/5.0 MiB  24%  512 KiB/s"},
        status_case{"length_unknown", unknown_length, 80, "[3/50] 晴天-周杰伦  1.2 MiB  512 KiB/s"},
        // Figures round down: a part never shows as the whole.
        status_case{"almost_done",
                    {"a-b", {}, 5 * mib - 1, 5 * mib, mib - 1},
                    80,
                    "a-b  4.9/5.0 MiB  99%  1023 KiB/s"},
        status_case{"complete_and_fast",
                    {"a-b", {}, 5 * mib, 5 * mib, 3 * mib / 2},
                    80,
                    "a-b  5.0/5.0 MiB  100%  1.5 MiB/s"},
        status_case{"empty_answer", {"a-b", {}, 0, 0, 0}, 80, "a-b  0.0/0.0 MiB  100%  0 KiB/s"},
        // Controls cannot reach the terminal; a tab would move the cursor.
        status_case{"control_characters",
                    {"a\x1b[2J\rb\tc\u009b-d", {}, 0, {}, 0},
                    80,
                    "a_[2J_b c_-d  0.0 MiB  0 KiB/s"},
        // The name is cut first, on a character boundary, ending in "...".
        status_case{"ascii_name_cut", long_name, 40, "Love St...  1.2/5.0 MiB  24%  512 KiB/s"},
        status_case{"wide_name_cut_between_characters", wide_name, 31,
                    "周杰伦...  3.0 MiB  1.5 MiB/s"},
        // Then the speed, the byte count, the position and the name give way.
        status_case{"cjk_20_columns", batch_song, 20, "[3/50] 晴天...  24%"},
        status_case{"cjk_20_columns_length_unknown", unknown_length, 20, "晴天-周...  1.2 MiB"},
        status_case{"speed_gives_way", batch_song, 37, "[3/50] 晴天-周杰伦  1.2/5.0 MiB  24%"},
        status_case{"percentage_only", batch_song, 5, "24%"},
        status_case{"too_narrow", batch_song, 3, ""}, status_case{"no_columns", batch_song, 0, ""}),
    [](const ::testing::TestParamInfo<status_case>& info) { return info.param.label; });

struct batch_case {
  std::string label;
  std::size_t columns;
  std::string text;
};

void PrintTo(const batch_case& c, std::ostream* out) { *out << c.label; }

class batch_status_text_rule : public ::testing::TestWithParam<batch_case> {};

TEST_P(batch_status_text_rule, fits_the_terminal) {
  const batch_case& c = GetParam();
  // One status serves every row of the table, so only the width varies. 4.25 MiB is cut to 4.2.
  // Without the speed the text takes 20 columns, without the size 11, and the bare figures 4; each
  // form needs one column more than that.
  const batch_status status{
      .ended = 3, .count = 50, .received = 4 * mib + mib / 4, .bytes_per_second = 3 * mib / 2};
  const std::string text = batch_status_text(status, c.columns);
  EXPECT_EQ(text, c.text);
  EXPECT_LT(display_columns(text), std::max<std::size_t>(c.columns, 1));
}

// "已处理 3/50  4.2 MiB  1.5 MiB/s" takes 31 columns, and one stays free.
INSTANTIATE_TEST_SUITE_P(
    statuses, batch_status_text_rule,
    ::testing::Values(batch_case{"wide", 80, "已处理 3/50  4.2 MiB  1.5 MiB/s"},
                      batch_case{"just_wide_enough", 32, "已处理 3/50  4.2 MiB  1.5 MiB/s"},
                      batch_case{"speed_gives_way", 31, "已处理 3/50  4.2 MiB"},
                      batch_case{"then_the_size", 20, "已处理 3/50"},
                      batch_case{"then_the_word", 11, "3/50"}, batch_case{"too_narrow", 4, ""}),
    [](const ::testing::TestParamInfo<batch_case>& info) { return info.param.label; });

struct rows_case {
  std::string label;
  std::string text;
  std::size_t columns;
  std::size_t rows;
};

void PrintTo(const rows_case& c, std::ostream* out) { *out << c.label; }

class rows_above_cursor_rule : public ::testing::TestWithParam<rows_case> {};

TEST_P(rows_above_cursor_rule, wraps_as_a_terminal_does) {
  EXPECT_EQ(rows_above_cursor(GetParam().text, GetParam().columns), GetParam().rows);
}

// 79 columns, as a status line with a Chinese name is drawn on a terminal 80
// wide: one narrow character, then 39 wide ones.
std::string chinese_line() {
  std::string line = "a";
  for (int i = 0; i < 39; ++i) line += "周";
  return line;
}

// In "a周杰伦" at 3 columns the rows hold "a周", "杰" and "伦", since the one column left after "杰" is
// too few for the next character. The accent after "ab" takes no column, so the row of 2 is
// exactly full and the cursor counts as one row further down.
INSTANTIATE_TEST_SUITE_P(
    texts, rows_above_cursor_rule,
    ::testing::Values(rows_case{"empty", "", 40, 0}, rows_case{"one_short_row", "abc", 40, 0},
                      rows_case{"one_column_short", std::string(39, 'x'), 40, 0},
                      // The character after the text wraps a full row.
                      rows_case{"fills_the_row_exactly", std::string(40, 'x'), 40, 1},
                      rows_case{"two_rows", std::string(72, 'x'), 40, 1},
                      rows_case{"two_full_rows", std::string(80, 'x'), 40, 2},
                      rows_case{"four_rows", std::string(79, 'x'), 20, 3},
                      rows_case{"wide_characters_that_fit", "周杰伦", 7, 0},
                      rows_case{"wide_characters_fill_the_row", "周杰伦", 6, 1},
                      // At 40 columns, "a" and 19 wide characters leave one
                      // column, too few for the 20th: the rows hold 39 and 40
                      // columns, and the cursor goes on to a third row.
                      rows_case{"wide_character_wraps_early", chinese_line(), 40, 2},
                      rows_case{"the_same_columns_narrow", std::string(79, 'x'), 40, 1},
                      rows_case{"wide_character_at_an_odd_width", "a周杰伦", 3, 2},
                      rows_case{"zero_width_joins_its_character", "ab\u0301", 2, 1},
                      rows_case{"no_columns", "abc", 0, 0}),
    [](const ::testing::TestParamInfo<rows_case>& info) { return info.param.label; });

TEST(StatusLine, ErasureClimbsToTheOldLinesFirstRow) {
  EXPECT_EQ(wrapped_status_erasure(std::string(79, 'x'), 80), "");
  EXPECT_EQ(wrapped_status_erasure(std::string(79, 'x'), 120), "");
  // The space forces the wrap still pending after a full row, the return goes to the first column,
  // 2A climbs two rows and J clears from there to the end of the screen.
  EXPECT_EQ(wrapped_status_erasure(std::string(80, 'x'), 40), " \r\x1b[2A\x1b[J");
  EXPECT_EQ(wrapped_status_erasure(chinese_line(), 40), " \r\x1b[2A\x1b[J");
}

TEST(StatusLine, IsDrawnInPlaceAndErasedByTheNextPrintedLine) {
  testing::captured_output out;
  // Each draw returns to the row's start, writes over the old text and clears what a longer one
  // left behind. No newline follows, so the cursor stays on that row.
  draw_status_line("[1/2] a-b  0.1 MiB");
  draw_status_line("[1/2] a-b  0.2 MiB");
  print_line("a-b.mp3下载完成！");
  print_line("next");
  EXPECT_EQ(out.text(),
            "\r[1/2] a-b  0.1 MiB\x1b[K\r[1/2] a-b  0.2 MiB\x1b[K"
            "\r\x1b[Ka-b.mp3下载完成！\nnext\n");
}

TEST(StatusLine, IsErasedOnce) {
  testing::captured_output out;
  // With no line drawn yet this writes nothing; an escape here would show up at the front of the
  // expected text.
  erase_status_line();
  draw_status_line("x");
  erase_status_line();
  erase_status_line();
  print_line("done");
  EXPECT_EQ(out.text(), "\rx\x1b[K\r\x1b[Kdone\n");
}

}  // namespace
}  // namespace quavelin
