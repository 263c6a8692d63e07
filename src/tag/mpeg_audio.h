#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace quavelin {

// What the first bytes of a media answer say it is. Only MPEG audio may get a
// tag of ours in front: any other file (an M4A, a FLAC, a web page) would be
// broken by one.
struct audio_start {
  enum class kind { need_more, mpeg, other };
  kind what = kind::other;
  // With mpeg: the bytes of the answer's own ID3v2 tag (header, frames,
  // padding and footer) in front of the first audio frame; 0 when the
  // answer begins with the frame.
  std::size_t tag_size = 0;
  // With need_more: how many first bytes it takes to decide.
  std::size_t needed = 0;
};

// MPEG audio is an MPEG audio frame header (eleven sync bits, then a valid
// version, layer, bit rate and sample rate) at the very start, or right after
// a well-formed ID3v2 tag (version 2, 3 or 4, its sizes in their syncsafe
// form) that the answer begins with. Everything else is "other".
audio_start mpeg_audio_start(std::string_view first_bytes);

inline constexpr std::size_t id3v2_header_size = 10;

// The whole size (header and footer included) of the ID3v2 tag whose header
// `header` begins with: nothing when its first ten bytes are not the header of
// a well-formed tag of version 2, 3 or 4.
std::optional<std::size_t> id3v2_tag_size(std::string_view header);

}  // namespace quavelin
