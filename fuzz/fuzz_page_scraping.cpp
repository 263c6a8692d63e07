#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "crawl/page_scraping.h"

// Any page text, as the service or a broken proxy might send it, yields entries
// or a clean failure: never a crash or a leak.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  for (auto* read : {&quavelin::artist_entries, &quavelin::song_entries}) {
    try {
      read(page);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
