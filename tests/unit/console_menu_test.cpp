/*
 * Drives the whole menu from prepared input and compares everything it prints, byte for byte, with
 * banners and prompts spelled out here. run_menu feeds the input, captures the output and returns
 * it with the exit status; its second form replaces the menu's actions, so that failures can be
 * provoked without crawling or downloading. Separate tests check the banners' text and column
 * width. Tests that use the real actions run in a scratch directory.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/banners.h"
#include "console/console_io.h"
#include "console/failure_words.h"
#include "console_redirect.h"
#include "menu/menu_loop.h"

namespace quavelin {
namespace {

using testing::captured_output;
using testing::fed_input;
using testing::scratch_directory;

const std::string full = "################################################";
const std::string rule = "##--------------------------------------------##";
const std::string blank = "##                                            ##";

// Kept as separate rows without line ends, so the same list serves both the byte comparison and
// the width check.
const std::vector<std::string> main_banner = {
    full,
    rule,
    "##                  Quavelin                  ##",
    rule,
    blank,
    "##    1->数据库初始化                         ##",
    blank,
    "##    2->音乐下载                             ##",
    blank,
    "##    3->退出                                 ##",
    blank,
    "##  !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!  ##",
    "##  此程序仅供学习交流使用，请务用于商业用途  ##",
    "##  !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!  ##",
    blank,
    "##  请支持正版音乐！！！                      ##",
    blank,
    full,
};

const std::vector<std::string> warning_banner = {
    full,
    rule,
    "##                    警告                    ##",
    rule,
    blank,
    "##    数据库初始化会删除原有信息              ##",
    blank,
    "##    确定吗？                                ##",
    blank,
    "##    N->返回主菜单                           ##",
    blank,
    "##    YES->确认                               ##",
    blank,
    blank,
    blank,
    full,
};

std::string lines(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& row : rows) text += row + "\n";
  return text;
}

// Console columns of a UTF-8 row: wide and full-width characters take two.
int columns(const std::string& row) {
  int width = 0;
  // U8_NEXT moves i past the character it reads, which is why the loop has no increment. It works
  // on 32-bit indices, hence the casts.
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(row.size());) {
    UChar32 c;
    U8_NEXT(row.data(), i, static_cast<std::int32_t>(row.size()), c);
    const auto kind = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    // The title row of warning_banner, for example, has 44 narrow characters and 2 wide ones: 44 +
    // 4 = 48 columns, though it is 50 bytes long.
    width += kind == U_EA_WIDE || kind == U_EA_FULLWIDTH ? 2 : 1;
  }
  return width;
}

TEST(Banners, PrintTheirRowsByteForByte) {
  {
    captured_output out;
    printmenu();
    EXPECT_EQ(out.text(), lines(main_banner));
  }
  captured_output out;
  printmenu1();
  EXPECT_EQ(out.text(), lines(warning_banner));
}

// Measures the expected rows, not the output; together with the byte comparison above, this holds
// for the printed banners too.
TEST(Banners, EveryRowIsFortyEightColumnsWide) {
  for (const auto* banner : {&main_banner, &warning_banner}) {
    for (const auto& row : *banner) EXPECT_EQ(columns(row), 48) << row;
  }
}

const std::string choice_prompt = "你想要做什么：";
const std::string wrong_choice = "错误的输入，请重试！\n";
const std::string confirm_prompt = "输入“YES”确认初始化（默认N）：";

struct menu_run {
  int status;
  std::string output;
};

// Input and output are both redirected before the loop starts and restored on return, so one test
// can run the menu several times.
menu_run run_menu(std::string_view input) {
  fed_input in(input);
  captured_output out;
  const int status = menu_loop();
  return {status, out.text()};
}

// The first action is run by a confirmed initialisation, the second by a download with the artist
// and song entered.
menu_run run_menu(std::string_view input, const menu_actions& actions) {
  fed_input in(input);
  captured_output out;
  const int status = menu_loop(actions);
  return {status, out.text()};
}

TEST(MenuLoop, ZeroShowsTheBannerAgainAndOtherEntriesOnlyTheError) {
  scratch_directory dir;
  // The 0 brings banner and prompt once more. The six entries from 4 to the empty line each give
  // the error and a new prompt without the banner, and 3 leaves without printing anything.
  const auto run = run_menu("0\n4\n-1\n9\n2a\n二\n\n3\n");
  EXPECT_EQ(run.status, 0);
  std::string expected = lines(main_banner) + choice_prompt + lines(main_banner) + choice_prompt;
  for (int i = 0; i < 6; ++i) expected += wrong_choice + choice_prompt;
  EXPECT_EQ(run.output, expected);
}

TEST(MenuLoop, OnlyAnExactYesConfirmsTheInitialisation) {
  scratch_directory dir;
  // Each 1 is followed by a near miss: other case, a short form, a leading or trailing blank, an
  // empty line. Unlike the menu number, the confirmation is not trimmed. All five lead back to the
  // main banner.
  const auto run = run_menu("1\nYes\n1\ny\n1\n yes\n1\nYES \n1\n\n3\n");
  EXPECT_EQ(run.status, 0);
  std::string expected = lines(main_banner) + choice_prompt;
  for (int i = 0; i < 5; ++i) {
    expected += lines(warning_banner) + confirm_prompt + lines(main_banner) + choice_prompt;
  }
  EXPECT_EQ(run.output, expected);
  // A confirmed initialisation would leave its traces in this directory.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "163.db"));
}

TEST(MenuLoop, SpacedAndFullWidthTwoAskForArtistAndSong) {
  scratch_directory dir;
  for (const char* choice : {" 2 \n", "２\n"}) {
    // The input ends after the artist, so the song prompt meets the end of input and the menu
    // stops before any download begins.
    const auto run = run_menu(std::string(choice) + "artist\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, lines(main_banner) + choice_prompt + "请输入歌手：请输入歌曲：\n");
  }
}

TEST(MenuLoop, EndOfInputAtAnyPromptEndsOnAFreshLine) {
  scratch_directory dir;
  auto run = run_menu("");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, lines(main_banner) + choice_prompt + "\n");
  // Here the input runs out at the confirmation, which ends the menu with status 0 rather than
  // counting as a no.
  run = run_menu("1\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            lines(main_banner) + choice_prompt + lines(warning_banner) + confirm_prompt + "\n");
}

TEST(MenuLoop, AFailureInAnActionIsReportedInOneLineAndTheMenuGoesOn) {
  // The first action throws a failure whose text holds an escape character, which must come out as
  // an underscore. The second throws an int, which is no std::exception and so has no message: it
  // is reported as an unknown error. After both the main banner returns, and 3 is still read.
  const menu_actions failing{[] {
                               throw failure({.kind = failure_kind::on_artist_page,
                                              .text = "\x1b[2J6452",
                                              .detail = "服务器返回 HTTP 404"});
                             },
                             [](const std::string&, const std::string&) { throw 42; }};
  const auto run = run_menu("1\nYES\n2\na\nb\n3\n", failing);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, lines(main_banner) + choice_prompt + lines(warning_banner) +
                            confirm_prompt + "操作失败：歌手_[2J6452的页面：服务器返回 HTTP 404\n" +
                            lines(main_banner) + choice_prompt + "请输入歌手：请输入歌曲：" +
                            "操作失败：未知错误\n" + lines(main_banner) + choice_prompt);
}

TEST(MenuLoop, AConsoleClosedInsideAnActionStillEndsTheMenu) {
  // end_of_input passes through the menu's failure report: no error line is printed, only the
  // closing line feed, and the remaining 3 brings no further prompt.
  const menu_actions closing{[] {},
                             [](const std::string&, const std::string&) { throw end_of_input(); }};
  const auto run = run_menu("2\na\nb\n3\n", closing);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, lines(main_banner) + choice_prompt + "请输入歌手：请输入歌曲：\n");
}

}  // namespace
}  // namespace quavelin
