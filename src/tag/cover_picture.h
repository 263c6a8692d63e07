#pragma once
#include <cstddef>
#include <string>

#include "console/failure_words.h"

namespace quavelin {

// The cover that arrived is no picture a player shows.
struct cover_picture_error : failure {
  using failure::failure;
};

// A cover is held in memory whole, for every song of its album.
inline constexpr std::size_t max_cover = std::size_t{2} << 20;

// An album's front cover, its bytes exactly as the picture host sent them.
struct cover_picture {
  std::string mime;  // "image/jpeg" or "image/png", as its bytes say
  std::string bytes;
};

// The cover in `bytes`, judged by their first bytes alone; throws
// cover_picture_error for anything that is not a JPEG or PNG picture.
cover_picture take_cover(std::string bytes);

}  // namespace quavelin
