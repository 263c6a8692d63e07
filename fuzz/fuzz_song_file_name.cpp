/*
 * Cuts the input at its first newline into song and artist, and aborts when the name built from
 * them could leave the directory.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download/song_file_name.h"

// Whatever the names hold, the file name stays one name in the working directory.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view song = input.substr(0, split);
  // With no newline, split + 1 would wrap to 0 and repeat the song as artist.
  const std::string_view artist = split == std::string_view::npos ? "" : input.substr(split + 1);
  const std::string name = quavelin::song_file_name(song, artist);
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." ||
      name == "..") {
    std::abort();
  }
  return 0;
}
