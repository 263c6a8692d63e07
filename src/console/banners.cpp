/*
 * Prints two fixed text screens, the main menu and the warning before initialisation, as framed
 * rows sent one by one through print_line. Nothing here reads a choice; the functions only show
 * what can be typed.
 */
#include "console/banners.h"

#include <string_view>

#include "console/console_io.h"

namespace quavelin {
namespace {

// Rows are 48 terminal columns wide. A Chinese character takes two columns, so padding is counted
// in columns, not characters or bytes: 数据库初始化 fills 12 columns.
constexpr std::string_view full_row = "################################################";
constexpr std::string_view rule_row = "##--------------------------------------------##";
constexpr std::string_view blank_row = "##                                            ##";

// Each row is a separate write, so output from another process can fall between rows. The first
// row also replaces a status line still on the screen.
void print_rows(std::initializer_list<std::string_view> rows) {
  for (const auto row : rows) print_line(row);
}

}  // namespace

void printmenu() {
  print_rows({
      full_row,
      rule_row,
      "##                  Quavelin                  ##",
      rule_row,
      blank_row,
      "##    1->数据库初始化                         ##",
      blank_row,
      "##    2->音乐下载                             ##",
      blank_row,
      "##    3->退出                                 ##",
      blank_row,
      "##  !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!  ##",
      "##  此程序仅供学习交流使用，请务用于商业用途  ##",
      "##  !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!  ##",
      blank_row,
      "##  请支持正版音乐！！！                      ##",
      blank_row,
      full_row,
  });
}

// YES and N appear here only as text; whoever calls this must read and compare the answer.
void printmenu1() {
  print_rows({
      full_row,
      rule_row,
      "##                    警告                    ##",
      rule_row,
      blank_row,
      "##    数据库初始化会删除原有信息              ##",
      blank_row,
      "##    确定吗？                                ##",
      blank_row,
      "##    N->返回主菜单                           ##",
      blank_row,
      "##    YES->确认                               ##",
      blank_row,
      blank_row,
      blank_row,
      full_row,
  });
}

}  // namespace quavelin
