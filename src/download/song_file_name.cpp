#include "download/song_file_name.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "text/ascii_case.h"

namespace quavelin {
namespace {

// Unicode's control characters (general category Cc): U+0000-U+001F, U+007F
// and U+0080-U+009F, the last written in UTF-8 as C2 80 .. C2 9F.
bool is_c1_control(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

void append_sanitised(std::string& out, std::string_view text) {
  constexpr std::string_view replaced = "/\\:*?\"<>|";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || replaced.find(text[i]) != std::string_view::npos) {
      out.push_back('_');
    } else if (is_c1_control(text, i)) {
      out.push_back('_');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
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
