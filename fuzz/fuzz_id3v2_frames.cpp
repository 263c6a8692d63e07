#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "tag/id3v2_frames.h"
#include "tag/song_tag.h"

// A tag is read alike from memory and from a file; what is kept never holds
// more than the tag did; and the tag merged from it stays within a bound of
// the tag's own size (texts that v2.3 holds in UTF-16 at most double).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view tag(reinterpret_cast<const char*>(data), size);
  const auto in_memory = quavelin::safe_id3v2_frames(tag);
  std::istringstream file{std::string(tag)};
  const auto from_file = quavelin::safe_id3v2_frames(
      file, [](std::string_view) { return true; }, size);
  if (in_memory.has_value() != from_file.has_value()) std::abort();
  if (in_memory) {
    if (in_memory->version != from_file->version ||
        in_memory->frames.size() != from_file->frames.size()) {
      std::abort();
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < in_memory->frames.size(); ++i) {
      const auto& a = in_memory->frames[i];
      const auto& b = from_file->frames[i];
      if (a.id != b.id || a.status != b.status || a.body != b.body) std::abort();
      kept += a.body.size();
    }
    // A v2.2 picture's three letters become a MIME type of up to ten.
    if (kept > size + 8 * in_memory->frames.size()) std::abort();
  }
  const quavelin::merged_song_tag merged = quavelin::merged_tag(
      tag, {.title = "t", .artist = "a", .page_link = "l", .lyrics = {}, .audio_size = "1"});
  if (merged.bytes.size() > 2 * size + 8192) std::abort();
  if (merged.bytes.substr(merged.audio_size_at, 1) != "1") std::abort();
  return 0;
}
