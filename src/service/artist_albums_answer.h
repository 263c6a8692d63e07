#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "console/failure_words.h"

namespace quavelin {

// The answer with an artist's albums was not one the program can read.
struct artist_albums_answer_error : failure {
  using failure::failure;
};

// One album of an artist, as the list of its albums names it.
struct album_of_artist {
  std::string id;  // decimal digits without leading zeros
  std::string name;
};

// The service's answer with one page of an artist's albums, read once where
// it arrives.
struct artist_albums_answer {
  std::string name;  // the artist's, as the answer gives it; empty when it gives none
  // The page's albums with a name and an id, in its order, at most
  // albums_per_page.
  std::vector<album_of_artist> albums;
  bool more = false;  // whether another page follows
};

// Throws artist_albums_answer_error for an answer that is not JSON, whose
// "code" is not 200, or that holds no list of albums.
artist_albums_answer parse_artist_albums_answer(std::string_view body);

}  // namespace quavelin
