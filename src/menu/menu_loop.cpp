#include "menu/menu_loop.h"

#include <cstdint>
#include <exception>
#include <string>

#include "console/banners.h"
#include "console/console_io.h"
#include "console/failure_words.h"
#include "crawl/intdatabase.h"
#include "search/search_db.h"

namespace quavelin {
namespace {

// The choice that a line which is no number stands for.
constexpr std::int64_t no_choice = 9;

std::int64_t read_choice() {
  return parse_number(prompt_line("你想要做什么：")).value_or(no_choice);
}

// Runs one menu action; whatever fails inside it is told to the user and the
// menu goes on. A closed console ends the menu, so that passes through.
template <typename Action>
void run_action(const Action& action) {
  try {
    action();
  } catch (const end_of_input&) {
    throw;
  } catch (...) {
    print_line("操作失败：" + failure_words(std::current_exception()));
  }
}

}  // namespace

int menu_loop(const menu_actions& actions) {
  try {
    std::int64_t job = 0;
    for (;;) {
      switch (job) {
        case 0:
          printmenu();
          break;
        case 1: {
          printmenu1();
          const std::string answer = prompt_line("输入“YES”确认初始化（默认N）：");
          if (answer == "YES" || answer == "yes") run_action(actions.initialise);
          job = 0;
          continue;
        }
        case 2: {
          const std::string art_text = prompt_line("请输入歌手：");
          const std::string song_text = prompt_line("请输入歌曲：");
          run_action([&] { actions.search(art_text, song_text); });
          job = 0;
          continue;
        }
        case 3:
          return 0;
        default:
          print_line("错误的输入，请重试！");
      }
      job = read_choice();
    }
  } catch (const end_of_input&) {
    // The console was closed: end as choice 3 would, with the shell's prompt
    // on a fresh line.
    print_line("");
    return 0;
  }
}

int menu_loop() { return menu_loop({intdatabase, search_db}); }

}  // namespace quavelin
