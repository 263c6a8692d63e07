#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "search/folded_match.h"

// Whatever bytes a crawled name holds, its folding holds no byte UTF-8 never
// uses, the name finds itself as a search text, and any text is compared with
// it without fault.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view text = input.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? "" : input.substr(split + 1);
  const std::string folded = quavelin::fold_text(name);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(folded[i]);
    if (byte == 0xC0 || byte == 0xC1 || byte >= 0xF5) std::abort();
  }
  if (!quavelin::name_matches(quavelin::make_search_text(name), name)) std::abort();
  quavelin::name_syllables(folded);
  quavelin::name_matches(quavelin::make_search_text(text), name);
  return 0;
}
