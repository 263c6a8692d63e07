#include "download/song_file_name.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "text/ascii_case.h"
#include "text/control_characters.h"

namespace quavelin {
namespace {

// Control characters and the characters a file name cannot hold on Windows
// (or, the slash, on Debian) become "_".
void append_sanitised(std::string& out, std::string_view text) {
  constexpr std::string_view replaced = "/\\:*?\"<>|";
  std::string sanitised = controls_replaced(text, "_");
  std::replace_if(
      sanitised.begin(), sanitised.end(),
      [replaced](char c) { return replaced.find(c) != std::string_view::npos; }, '_');
  out.append(sanitised);
}

// Windows opens a device, not a file, for a name whose part before the first
// dot, spaces after it ignored, is one of these, in any letter case.
bool is_windows_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> plain{"CON", "PRN", "AUX", "NUL"};
  if (std::any_of(plain.begin(), plain.end(),
                  [base](std::string_view device) { return ascii_iequal(base, device); })) {
    return true;
  }
  if (base.size() < 4) return false;
  const std::string_view port = base.substr(0, 3);
  if (!ascii_iequal(port, "COM") && !ascii_iequal(port, "LPT")) return false;
  const std::string_view number = base.substr(3);
  // A digit, or the superscripts one, two and three.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00b9" ||
         number == "\u00b2" || number == "\u00b3";
}

}  // namespace

std::string song_label(std::string_view song_name, std::string_view art_name) {
  std::string label(song_name);
  label.push_back('-');
  label.append(art_name);
  return label;
}

std::string song_file_name(std::string_view song_name, std::string_view art_name) {
  std::string name;
  name.reserve(song_name.size() + art_name.size() + 6);
  append_sanitised(name, song_name);
  name.push_back('-');
  append_sanitised(name, art_name);
  name.append(".mp3");
  return is_windows_device_name(name) ? "_" + name : name;
}

std::string lyric_file_name(std::string_view song_file) {
  return std::string(song_file.substr(0, song_file.size() - 4)) + ".lrc";
}

}  // namespace quavelin
