#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tag/mpeg_audio.h"

// The decision never reads past what it was given, asks for more only when
// it has fewer bytes than it asks for, and once made it stands whatever
// follows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using kind = quavelin::audio_start::kind;
  const quavelin::audio_start start = quavelin::mpeg_audio_start(bytes);
  if (start.what == kind::need_more && start.needed <= size) std::abort();
  if (start.what == kind::mpeg && start.tag_size + 4 > size) std::abort();
  for (std::size_t shorter = 0; shorter < size; ++shorter) {
    const quavelin::audio_start before = quavelin::mpeg_audio_start(bytes.substr(0, shorter));
    if (before.what == kind::need_more) continue;
    if (before.what != start.what || before.tag_size != start.tag_size) std::abort();
  }
  return 0;
}
