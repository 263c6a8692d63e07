#pragma once
#include <string>
#include <string_view>

namespace quavelin {

// "{song}-{artist}": the song as the program's lines name it.
std::string song_label(std::string_view song_name, std::string_view art_name);

// "{song}-{artist}.mp3", a name that stays one file in the working directory
// on Debian and on Windows alike: every character that could leave the
// directory or that common file systems refuse (slash, backslash, colon,
// asterisk, question mark, double quote, less-than, greater-than, vertical
// bar, control characters) becomes "_", and a name that Windows would take
// for a device (CON.x-y.mp3) gains a "_" in front.
std::string song_file_name(std::string_view song_name, std::string_view art_name);

// The song's lyrics file beside it: its file name with ".lrc" in place of
// ".mp3".
std::string lyric_file_name(std::string_view song_file);

}  // namespace quavelin
