/*
 * Downloads a single song as a list of one, through batch_down.
 */
#include "download/song_down.h"

#include <string>

namespace quavelin {

bool song_down(const std::string& song_id, const std::string& song_name,
               const std::string& art_name,
               const std::function<void(const batch_progress&)>& progress) {
  // The details stay unset here, so batch_down may have to request them.
  return song_down({.song_name = song_name, .song_id = song_id, .song_art_name = art_name},
                   progress);
}

bool song_down(const listed_song& song,
               const std::function<void(const batch_progress&)>& progress) {
  // An empty list of failed places means success.
  return batch_down({song}, progress).empty();
}

}  // namespace quavelin
