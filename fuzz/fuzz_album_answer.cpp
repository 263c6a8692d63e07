#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/album_answer.h"
#include "song_entry_checks.h"

// Whatever the service sends, the answer is a list of songs or a failure
// with its reason; never a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    check_song_entries(quavelin::parse_album_answer(body).songs);
  } catch (const quavelin::album_answer_error& failure) {
    if (std::string_view(failure.what()).empty()) std::abort();
  }
  return 0;
}
