#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "service/lyric_merge.h"

namespace {

// Split at "\n", a "\r" before it dropped when `drop_cr`.
std::vector<std::string_view> lines_of(std::string_view text, bool drop_cr) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (drop_cr && end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

// The input is the lyrics, a NUL, then the translation. Whatever they hold,
// the merge is bounded, and it is the lyrics as they came or their lines in
// order, each with at most one line after it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view lyrics = input.substr(0, split);
  const std::string_view translation =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const std::string merged = quavelin::lyrics_with_translation(lyrics, translation);
  if (merged == lyrics) return 0;
  if (merged.size() > quavelin::max_merged_lyrics) std::abort();
  const std::vector<std::string_view> original = lines_of(lyrics, true);
  const std::vector<std::string_view> out = lines_of(merged, false);
  if (out.size() > 2 * original.size()) std::abort();
  std::size_t next = 0;
  for (const std::string_view line : out) {
    if (next < original.size() && line == original[next]) ++next;
  }
  if (next != original.size()) std::abort();
  return 0;
}
