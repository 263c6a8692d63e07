#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tag/cover_picture.h"

namespace quavelin {

// What a downloaded song's tag says about it.
struct song_tag_fields {
  std::string title;
  std::string artist;
  std::string page_link;              // the song's page on the service
  std::optional<std::string> lyrics;  // as the service gave them
  std::string audio_size;             // the bytes after the tag, in decimal digits (TSIZ)
  // The song's details, where the service gave them.
  std::optional<std::string> album = {};
  std::optional<std::uint64_t> track = {};
  std::optional<int> year = {};
  std::shared_ptr<const cover_picture> cover = {};  // the album's front cover
};

// The answer's own tag is read whole into memory before it is merged; one
// larger than this (cover pictures run to a few hundred KB) leaves the song
// as it arrived.
inline constexpr std::size_t max_answer_tag = std::size_t{4} << 20;

// One ID3v2.3 tag for the front of an MPEG song: the safe frames of the
// answer's own ID3v2 tag (`answer_tag`, empty when it had none; see
// safe_id3v2_frames) with its title, artist, WOAF and TSIZ replaced by ours,
// and its lyrics, album, track number, year and front covers by those we have;
// title, artist, album and lyrics in UTF-16 with a byte-order mark, control
// characters left out of title, artist and album. The
// answer's tag never reaches the library as it came: only its safe frames, in
// a plain tag of their own.
struct merged_song_tag {
  std::string bytes;
  std::size_t audio_size_at = 0;  // where the TSIZ's digits are in `bytes`
};
merged_song_tag merged_tag(std::string_view answer_tag, const song_tag_fields& fields);

// Whether the file of that name is a whole song of ours from that page: a
// regular file (nothing else is opened) whose ID3v2 tag, of any size, has
// that WOAF link and, when it has a TSIZ, exactly that many bytes after the
// tag. A copy re-tagged without TSIZ by another program is judged by its
// link alone.
bool is_whole_song_from(const std::string& file_name, std::string_view page_link);

}  // namespace quavelin
