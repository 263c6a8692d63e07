/*
 * Fuzzes the status line: a fixed 27-byte header gives the width, the figures and the flags, and
 * the rest is the name. The line built from them is then measured, searched for control characters
 * and decoded as UTF-8. Shorter inputs are skipped.
 */
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/status_line.h"

namespace {

bool valid_utf8(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool holds_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // U+0080 to U+009F are controls too, encoded as C2 80 to C2 9F; the mask keeps the top three
    // bits, so C2 9B matches and C2 A0 does not.
    if (byte == 0xc2 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Whatever the name and the figures, the line fits the terminal with its last
// column free, sends the terminal no control character and cuts no character
// in two.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t header = 2 + 8 + 8 + 8 + 1;
  if (size < header) return 0;
  std::uint16_t columns;
  std::uint64_t received, length, speed;
  // Copied bytewise, since offsets such as 2 and 10 are not aligned for 64-bit reads.
  std::memcpy(&columns, data, 2);
  std::memcpy(&received, data + 2, 8);
  std::memcpy(&length, data + 10, 8);
  std::memcpy(&speed, data + 18, 8);
  const std::uint8_t flags = data[26];
  const std::string_view name(reinterpret_cast<const char*>(data + header), size - header);

  quavelin::transfer_status status{name, {}, received, {}, speed};
  if (flags & 1) status.length = length;
  if (flags & 2) status.position = quavelin::batch_position{received % 1000, length % 1000};
  const std::string text = quavelin::status_text(status, columns);
  // Empty text is exempt: at 0 columns even its width of 0 would fail.
  if (!text.empty() && quavelin::display_columns(text) >= columns) std::abort();
  if (holds_control(text)) std::abort();
  if (valid_utf8(name) && !valid_utf8(text)) std::abort();
  return 0;
}
