/*
 * Walks UTF-8 text from front to back and swaps out its control characters, measuring each one
 * first so that a two-byte one goes whole.
 */
#include "text/control_characters.h"

#include <cstddef>

namespace quavelin {
namespace {

// How many bytes the control character at text[at] takes; 0 where none
// begins.
std::size_t control_length(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  // The mask keeps the top three bits, so second bytes 80 to 9F pass, while C2 A0, the no-break
  // space, gives A0 and stays. The size check keeps a C2 at the end from reading past the text.
  if (byte == 0xC2 && at + 1 < text.size() &&
      (static_cast<unsigned char>(text[at + 1]) & 0xE0) == 0x80) {
    return 2;
  }
  return 0;
}

}  // namespace

std::string controls_replaced(std::string_view text, std::string_view replacement,
                              std::string_view kept) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = control_length(text, i);
    if (length == 0 || (length == 1 && kept.find(text[i]) != std::string_view::npos)) {
      out.push_back(text[i++]);
      continue;
    }
    out.append(replacement);
    i += length;
  }
  return out;
}

}  // namespace quavelin
