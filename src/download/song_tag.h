#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "download/cover_picture.h"

namespace quavelin {

// What a downloaded song's tag says about it.
struct song_tag_fields {
  std::string title;
  std::string artist;
  std::string page_link;              // the song's page on the service
  std::optional<std::string> lyrics;  // as the service gave them
  // The song's details, where the service gave them.
  std::optional<std::string> album;
  std::optional<std::uint64_t> track;
  std::optional<int> year;
  std::shared_ptr<const cover_picture> cover;  // the album's front cover
};

// The answer's own tag is read whole into memory before it is merged; one
// larger than this (cover pictures run to a few hundred KB) leaves the song
// as it arrived.
inline constexpr std::size_t max_answer_tag = std::size_t{4} << 20;

// One ID3v2.3 tag for the front of an MPEG song: the frames of the answer's
// own ID3v2 tag (`answer_tag`, empty when it had none) with its title, artist
// and WOAF replaced by ours, and its lyrics, album, track number, year and
// front covers by those we have; title, artist, album and lyrics in UTF-16
// with a byte-order mark, control characters left out of title, artist and
// album.
std::string merged_tag(std::string_view answer_tag, const song_tag_fields& fields);

// The WOAF link in the ID3v2 tag at the start of an existing file; nothing
// when the file cannot be read or holds no such tag or frame.
std::optional<std::string> song_page_link_of(const std::string& file_name);

}  // namespace quavelin
