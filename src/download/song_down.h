#pragma once
#include <string>
#include <string_view>

namespace quavelin {

// "{song}-{artist}.mp3" with every character that could leave the working
// directory or is invalid on common file systems replaced by "_".
std::string song_file_name(std::string_view song_name, std::string_view art_name);

// Downloads one song through its media link into the working directory and
// prints the completion line. Throws on a failed request or write; leaves no
// file behind then.
void song_down(const std::string& song_id, const std::string& song_name,
               const std::string& art_name);

}  // namespace quavelin
