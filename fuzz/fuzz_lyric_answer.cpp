#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/lyric_answer.h"

// Whatever the service sends, the answer is lyrics, none, or a failure with
// its reason; never a crash, never an empty text taken for lyrics or their
// translation, and never a translation without lyrics.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const quavelin::lyric_answer answer = quavelin::parse_lyric_answer(body);
    if (answer.lyrics && answer.lyrics->empty()) std::abort();
    if (answer.translation && (answer.translation->empty() || !answer.lyrics)) std::abort();
  } catch (const quavelin::lyric_answer_error& failure) {
    if (std::string_view(failure.what()).empty()) std::abort();
  }
  return 0;
}
