#pragma once
// Song bytes for the tests of a download and its tag: MPEG audio made up
// frame by frame, and a saved song read back.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace quavelin::testing {

// Valid MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, 417 bytes each), the
// same bytes on every call.
inline std::string mpeg_frames(int count) {
  std::mt19937 random(7);
  std::string frames;
  for (int i = 0; i < count; ++i) {
    frames += std::string("\xFF\xFB\x90\x00", 4);
    for (int b = 0; b < 413; ++b) frames.push_back(static_cast<char>(random()));
  }
  return frames;
}

// A file's bytes. The name is UTF-8, as the program's own file names are, on
// every system.
inline std::string read_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(std::u8string(name.begin(), name.end())),
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace quavelin::testing
