#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "console/failure_words.h"

namespace quavelin {

// The playlist answer was not one the program can read.
struct playlist_answer_error : failure {
  using failure::failure;
};

// The service's answer for one playlist, read once where it arrives.
struct playlist_answer {
  std::string name;  // as the answer gives it; empty when it gives none
  // The ids of its songs (decimal digits without leading zeros), in its
  // order, each once, at most max_listed_songs: those of "trackIds", which
  // holds them all, or of "tracks" (which holds only the first few for a
  // visitor) when "trackIds" is missing.
  std::vector<std::string> song_ids;
};

// Throws playlist_answer_error for an answer that is not JSON, whose "code"
// is not 200, or that holds no playlist or no list of its songs.
playlist_answer parse_playlist_answer(std::string_view body);

}  // namespace quavelin
