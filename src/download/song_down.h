#pragma once
#include <string>

#include "download/song_download.h"

namespace quavelin {

// Downloads one song through its media link into the working directory, with
// its lyrics asked for first, and prints the completion line (and a lyric
// failure's line after it). Throws on a failed request or write, and
// song_unavailable when what arrives is no song; leaves no file behind then,
// and an earlier file of the same name as it was. `progress`, when set, is
// called at least once per piece of the song received.
void song_down(const std::string& song_id, const std::string& song_name,
               const std::string& art_name, const download_progress& progress = {});

}  // namespace quavelin
