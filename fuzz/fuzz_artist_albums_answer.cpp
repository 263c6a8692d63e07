#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/artist_albums_answer.h"
#include "service/service_links.h"

// Whatever the service sends, the answer is a page of named albums with ids
// of digits, never more than a page holds, or a failure with its reason;
// never a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const quavelin::artist_albums_answer answer = quavelin::parse_artist_albums_answer(body);
    if (answer.albums.size() > quavelin::albums_per_page) std::abort();
    for (const quavelin::album_of_artist& album : answer.albums) {
      if (album.name.empty() || album.id.empty()) std::abort();
      if (album.id.find_first_not_of("0123456789") != std::string::npos) std::abort();
    }
  } catch (const quavelin::artist_albums_answer_error& failure) {
    if (std::string_view(failure.what()).empty()) std::abort();
  }
  return 0;
}
