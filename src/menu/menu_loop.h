#pragma once
#include <functional>
#include <string>

namespace quavelin {

// What the menu's choices 1 and 2 run.
struct menu_actions {
  std::function<void()> initialise;
  std::function<void(const std::string& art_text, const std::string& song_text)> search;
};

// The program's only loop: banner, choice, action. A failure that escapes an
// action is reported in one line and the menu goes on. Returns the exit
// status.
int menu_loop(const menu_actions& actions);

// The loop with the program's own actions: the catalogue initialisation and
// the search.
int menu_loop();

}  // namespace quavelin
