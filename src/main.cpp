#include "console/menu_loop.h"
#include "crawl/page_request.h"

int main() {
  quavelin::choose_header();
  return quavelin::menu_loop();
}
