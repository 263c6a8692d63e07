#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/detail_answer.h"

namespace quavelin {

// A song as the search lists it.
struct listed_song {
  std::string song_name;
  std::string song_id;
  std::string song_art_name;
  // What the list's own answers said of its album, when it came from them:
  // then its details are not asked for again.
  std::optional<song_details> details{};
};

// Songs fetched at once: never more, so that the service sees a polite client.
inline constexpr std::size_t songs_in_flight = 3;

// How a batch stands, told as bytes arrive.
struct batch_progress {
  std::size_t ended = 0;  // songs whose download has ended, in any way
  std::size_t count = 0;
  std::uint64_t in_flight = 0;  // bytes received of the songs still running
  std::uint64_t received = 0;   // bytes received since the batch began
  // The song's announced length, when the batch is one song and it has one.
  std::optional<std::uint64_t> length;
};

// Downloads the songs, up to songs_in_flight at once, started in list order,
// and prints each song's lines (its completion or failure line) once it and
// every song before it have ended. One song's failure touches no other.
// Returns the places in the list of the songs that failed, in list order (a
// song skipped is none). `progress`, when set, is called at least once per
// piece of a song received.
std::vector<std::size_t> batch_down(
    const std::vector<listed_song>& songs,
    const std::function<void(const batch_progress&)>& progress = {});

}  // namespace quavelin
