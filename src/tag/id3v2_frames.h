#pragma once
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavelin {

// One frame of an ID3v2 tag as a reader sees it: whatever the tag's form
// (unsynchronised, a group byte, a data length) undone, so that the frame can
// be written again into a plain tag of the version it came from.
struct id3v2_frame {
  std::string id;           // four characters; a v2.2 frame's id is given as v2.3 names it
  std::uint8_t status = 0;  // the frame's status flags, laid out as its version lays them
  std::string body;
};

// The frames of a tag that are safe to hand to a tag library and to keep in
// a v2.3 tag: none compressed or encrypted (a frame that inflates, or that
// nobody can read), no chapters (CHAP, CTOC: a library reads their nesting
// without bound), none that asks to be dropped once the tag changes, and only
// kinds that a v2.3 tag can hold (v2.4's date and people lists, which a v2.3
// tag holds in frames of its own, included).
struct id3v2_frames {
  unsigned version = 3;  // 3 for a v2.2 or v2.3 tag, 4 for a v2.4 one
  std::vector<id3v2_frame> frames;
};

// The safe frames of the whole tag `tag` (header to footer), read by ids,
// sizes and flags with every size checked against the bytes there are: the
// version's rules, its extended header, unsynchronisation and a v2.4 footer
// honoured. A frame that runs past the tag ends the reading, and so does the
// thousandth frame kept (a song's tag holds some dozens); nothing when
// `tag` begins with no well-formed ID3v2 header.
std::optional<id3v2_frames> safe_id3v2_frames(std::string_view tag);

// The same for the tag at the start of a file read from `in`, of any size:
// only the frames `wanted` picks are read (`in` skips past the others), each
// of at most `max_body` bytes. Nothing when the file begins with no tag.
std::optional<id3v2_frames> safe_id3v2_frames(std::istream& in,
                                              const std::function<bool(std::string_view)>& wanted,
                                              std::size_t max_body);

// A plain tag of `frames`: no unsynchronisation, no extended header, no
// padding, no footer.
std::string id3v2_tag_bytes(const id3v2_frames& frames);

}  // namespace quavelin
