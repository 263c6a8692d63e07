/*
 * Decides from the first bytes of an answer whether MPEG audio begins there, either at once or
 * behind an ID3v2 tag whose length id3v2_tag_size works out. No state is kept between calls: on
 * need_more, the caller asks again with at least `needed` bytes from the very start.
 */
#include "tag/mpeg_audio.h"

#include <cstdint>

namespace quavelin {
namespace {

constexpr std::size_t frame_header_size = 4;

unsigned byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

// Free-format streams (bit rate index 0) are left out: they are rare, and a
// reader cannot tell their frames apart without scanning for the next one.
bool is_frame_header(std::string_view bytes) {
  // Reads four bytes unchecked; frame_at makes sure that they are there.
  const unsigned b1 = byte_at(bytes, 1), b2 = byte_at(bytes, 2), b3 = byte_at(bytes, 3);
  if (byte_at(bytes, 0) != 0xFF || (b1 & 0xE0) != 0xE0) return false;
  const unsigned version = (b1 >> 3) & 3, layer = (b1 >> 1) & 3;
  const unsigned bit_rate = b2 >> 4, sample_rate = (b2 >> 2) & 3;
  const unsigned emphasis = b3 & 3;
  // The values refused are reserved ones, besides free format. FF FB 90 00 passes: version 3,
  // layer 1, bit rate 9, sample rate 0, emphasis 0.
  return version != 1 && layer != 0 && bit_rate != 0 && bit_rate != 15 && sample_rate != 3 &&
         emphasis != 2;
}

// The flags each version defines; a tag with any other set is not one we know.
unsigned known_flags(unsigned version) {
  switch (version) {
    case 2:
      return 0xC0;
    case 3:
      return 0xE0;
    default:
      return 0xF0;
  }
}

bool is_prefix_of(std::string_view bytes, std::string_view whole) {
  return bytes.size() < whole.size() && whole.substr(0, bytes.size()) == bytes;
}

audio_start frame_at(std::string_view bytes, std::size_t offset) {
  if (bytes.size() < offset + frame_header_size) {
    // One byte that is not 0xFF settles it, without waiting for a whole header.
    if (bytes.size() > offset && byte_at(bytes, offset) != 0xFF) return {};
    return {.what = audio_start::kind::need_more, .needed = offset + frame_header_size};
  }
  if (!is_frame_header(bytes.substr(offset))) return {};
  return {.what = audio_start::kind::mpeg, .tag_size = offset};
}

}  // namespace

std::optional<std::size_t> id3v2_tag_size(std::string_view header) {
  if (header.size() < id3v2_header_size || header.substr(0, 3) != "ID3") return {};
  const unsigned version = byte_at(header, 3), revision = byte_at(header, 4);
  const unsigned flags = byte_at(header, 5);
  // The version is tested first, so the default case of known_flags stands for version 4 alone.
  if (version < 2 || version > 4 || revision == 0xFF || (flags & ~known_flags(version)) != 0) {
    return {};
  }
  std::size_t size = 0;
  for (std::size_t i = 6; i < id3v2_header_size; ++i) {
    if (byte_at(header, i) >= 0x80) return {};
    // Seven bits a byte: 00 00 02 01 gives 2 * 128 + 1 = 257, so the whole tag is 267 bytes, or
    // 277 with a footer.
    size = (size << 7) | byte_at(header, i);
  }
  const bool footer = version == 4 && (flags & 0x10) != 0;
  return id3v2_header_size + size + (footer ? id3v2_header_size : 0);
}

audio_start mpeg_audio_start(std::string_view bytes) {
  // "ID" may still grow into a tag and waits for ten bytes; "<h" cannot, and goes on to frame_at.
  if (bytes.size() < id3v2_header_size &&
      (bytes.empty() || is_prefix_of(bytes, "ID3") || bytes.substr(0, 3) == "ID3")) {
    return {.what = audio_start::kind::need_more, .needed = id3v2_header_size};
  }
  if (bytes.substr(0, 3) != "ID3") return frame_at(bytes, 0);
  const std::optional<std::size_t> tag_size = id3v2_tag_size(bytes);
  if (!tag_size) return {};
  return frame_at(bytes, *tag_size);
}

}  // namespace quavelin
