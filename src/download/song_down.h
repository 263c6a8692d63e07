#pragma once
#include <functional>
#include <string>

#include "download/batch_down.h"

namespace quavelin {

// Downloads one song, alone, as a batch of one: into the working directory,
// with its lyrics asked for first, skipped when it is there already, and
// prints its lines (its completion or failure line, a lyric failure's line).
// Returns whether it did not fail. `progress`, when set, is called at least
// once per piece of the song received.
bool song_down(const std::string& song_id, const std::string& song_name,
               const std::string& art_name,
               const std::function<void(const batch_progress&)>& progress = {});
// The same for a song as a list gives it, with the details it may carry.
bool song_down(const listed_song& song,
               const std::function<void(const batch_progress&)>& progress = {});

}  // namespace quavelin
