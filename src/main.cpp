#include <exception>
#include <string>

#include "console/console_io.h"
#include "console/failure_words.h"
#include "crawl/intdatabase.h"
#include "crawl/page_request.h"
#include "menu/menu_loop.h"
#include "platform/worker_processes.h"

int main() {
  // Where a process cannot fork, a crawl's worker is a fresh start of this
  // program, and it becomes the worker here.
  quavelin::platform::run_if_worker();
  // The menu reports what fails inside its actions; this is for the rest (no
  // system seed, no memory left for a line), so that the program still ends
  // with a word rather than an abort.
  try {
    quavelin::choose_header();
    quavelin::finish_unfinished_rebuild();
    return quavelin::menu_loop();
  } catch (...) {
    quavelin::print_line("操作失败：" + quavelin::failure_words(std::current_exception()));
  }
  return 1;
}
