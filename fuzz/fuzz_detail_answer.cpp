#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/detail_answer.h"
#include "song_entry_checks.h"

// Whatever the service sends, the answer is details or a failure with its
// reason; never a crash, and no field that the tag could not take.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const quavelin::detail_answer answer = quavelin::parse_detail_answer(body);
    for (const auto& [id, details] : answer.songs) {
      if (id.empty() || quavelin::details_of(answer, id) != &details) std::abort();
      if (details.album && details.album->empty()) std::abort();
      if (details.track && *details.track == 0) std::abort();
      if (details.year && (*details.year < 1901 || *details.year > 9999)) std::abort();
      if (details.picture_url && details.picture_url->size() < 8) std::abort();
    }
    check_song_entries(answer.entries);
    for (const quavelin::song_entry& entry : answer.entries) {
      if (quavelin::details_of(answer, entry.id) == nullptr) std::abort();
    }
  } catch (const quavelin::detail_answer_error& failure) {
    if (std::string_view(failure.what()).empty()) std::abort();
  }
  return 0;
}
