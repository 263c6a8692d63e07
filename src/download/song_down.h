#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quavelin {

// The service answered, but with no song: a placeholder page, a web page or
// nothing at all. The reason is for the user, in Chinese.
struct song_unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Told, as the song's bytes arrive, how many have arrived so far and how many
// the answer announced, when it did.
using download_progress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> length)>;

// Downloads one song through its media link into the working directory and
// prints the completion line. Throws on a failed request or write, and
// song_unavailable when what arrives is no song; leaves no file behind then,
// and an earlier file of the same name as it was. `progress`, when set, is called at least once per
// piece of the song received.
void song_down(const std::string& song_id, const std::string& song_name,
               const std::string& art_name, const download_progress& progress = {});

}  // namespace quavelin
