#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "console/failure_words.h"
#include "service/detail_answer.h"

namespace quavelin {

// The album answer was not one the program can read.
struct album_answer_error : failure {
  using failure::failure;
};

// The service's answer for one album, read once where it arrives.
struct album_answer {
  std::string name;  // as the answer gives it; empty when it gives none
  // In the answer's order, each id once, at most max_listed_songs; each
  // with the album's name, its track number, the year and the cover link,
  // where the answer gives them.
  std::vector<song_entry> songs;
};

// Throws album_answer_error for an answer that is not JSON, whose "code" is
// not 200, or that holds no list of songs (at its top level or in "album").
album_answer parse_album_answer(std::string_view body);

}  // namespace quavelin
