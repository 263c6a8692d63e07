#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/failure_words.h"

namespace quavelin {

// The detail answer was not one the program can read.
struct detail_answer_error : failure {
  using failure::failure;
};

// What the service says about one song beyond its title and artist; each
// field is there only when the answer gave it in a form the program takes.
struct song_details {
  std::optional<std::string> album;        // the album's name, not empty
  std::optional<std::uint64_t> track;      // its number on the album, > 0
  std::optional<int> year;                 // published, in China's time (UTC+8)
  std::optional<std::string> picture_url;  // the album's cover, an http(s) link
};

// A song as a list of the service gives it: its name, its id (decimal
// digits without leading zeros), its artists' names joined with "/", and
// what the list says of its album.
struct song_entry {
  std::string name;
  std::string id;
  std::string artists;
  song_details details;
};

// No list that a link names holds more songs than this.
inline constexpr std::size_t max_listed_songs = 10000;

// The service's detail answer for several songs, read once where it arrives:
// the details of each song it names, by its id as decimal digits without
// leading zeros. A song it does not name has no details.
struct detail_answer {
  std::map<std::string, song_details, std::less<>> songs;
  // The songs it names with a name, in its order, each id once.
  std::vector<song_entry> entries;
};

// Throws detail_answer_error for an answer that is not JSON, whose "code" is
// not 200, or that holds no list of songs.
detail_answer parse_detail_answer(std::string_view body);

// The same for a list that a link names, whose failures say the service's
// verification and login codes as what they mean.
detail_answer parse_detail_list_answer(std::string_view body);

// The details the answer gives for a song id (digits, as its links write it).
const song_details* details_of(const detail_answer& answer, std::string_view song_id);

// The calendar year in China's time (UTC+8) of a moment given in milliseconds
// since the epoch, before it or after; nothing for a year before 1901 (a time
// at 1900 or before is more likely a placeholder than a date) or after 9999.
std::optional<int> year_in_china(std::int64_t milliseconds);

}  // namespace quavelin
