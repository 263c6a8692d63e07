#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "service/detail_answer.h"
#include "service/playlist_answer.h"

// Whatever the service sends, the answer is the ids of a playlist's songs
// (digits, each once, a bounded number of them) or a failure with its
// reason; never a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const quavelin::playlist_answer answer = quavelin::parse_playlist_answer(body);
    if (answer.song_ids.size() > quavelin::max_listed_songs) std::abort();
    std::set<std::string> seen;
    for (const std::string& id : answer.song_ids) {
      if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) std::abort();
      if (!seen.insert(id).second) std::abort();
    }
  } catch (const quavelin::playlist_answer_error& failure) {
    if (std::string_view(failure.what()).empty()) std::abort();
  }
  return 0;
}
