#include "download/song_down.h"

#include <string>

#include "console/console_io.h"
#include "console/failure_words.h"
#include "net/http_get.h"

namespace quavelin {

void song_down(const std::string& song_id, const std::string& song_name,
               const std::string& art_name, const download_progress& progress) {
  song_download song(song_id, song_name, art_name, progress);
  // The lyrics go into the tag, which is written before the song's bytes.
  try {
    song.take_lyric_answer(
        http_get(song.lyric_url(), song_download::request_headers(), max_lyric_answer));
  } catch (const http_failure& failure) {
    song.lyric_request_failed(failure_words(failure));
  }
  http_get_to(song.media_url(), song_download::request_headers(), song.media_sink(),
              song_download::check_media_redirect);
  for (const std::string& line : song.finish()) print_line(line);
}

}  // namespace quavelin
