#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "download/temporary_file.h"
#include "net/http_get.h"
#include "service/detail_answer.h"
#include "tag/cover_picture.h"
#include "tag/song_tag.h"

namespace quavelin {

// The service answered, but with no song: a placeholder page, a web page or
// nothing at all. The reason is for the user, in Chinese.
struct song_unavailable : failure {
  using failure::failure;
};

// Told, as the song's bytes arrive, how many have arrived so far and how many
// the answer announced, when it did.
using download_progress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> length)>;

// A lyric answer is held in memory whole.
inline constexpr std::size_t max_lyric_answer = std::size_t{1} << 20;

// One song on its way into the working directory, whoever drives its two
// requests: first the lyrics (lyric_url), whose answer or failure it is
// given, then the media (media_url), whose answer goes into media_sink. The
// song's bytes go to a temporary file as they arrive; an MPEG song gets its
// tag in front. finish() gives the song and its lyrics their names and
// returns the lines to print. Until then, and whenever it fails, the
// destructor removes what was written.
class song_download {
 public:
  song_download(std::string song_id, std::string song_name, std::string art_name,
                download_progress progress = {});
  song_download(const song_download&) = delete;
  song_download& operator=(const song_download&) = delete;

  // Both requests present themselves as every download does.
  static const std::vector<std::string>& request_headers();
  std::string lyric_url() const;
  std::string media_url() const;

  // The lyric answer's body, or the reason the request failed; one of the
  // two, before the media answer's first byte. Lyrics with a translation
  // are kept with it, each translated line under its own. A lyric failure
  // never costs the song: it only adds a line.
  void take_lyric_answer(std::string_view body);
  void lyric_request_failed(const std::string& reason);

  // What the service's details say of the song, when they say anything, and
  // its album's cover or the reason it could not be had; all before the
  // media answer's first byte. A cover failure never costs the song: it only
  // adds a line.
  void take_details(const song_details& details);
  void take_cover(std::shared_ptr<const cover_picture> cover);
  void cover_failed(const std::string& reason);

  // Where the media answer goes; it lives as long as this object. Throws
  // song_unavailable for a web page.
  http_sink media_sink();
  // Refuses the service's "page not found", where a song it will not serve
  // is sent.
  static void check_media_redirect(const std::string& target);

  // Once the media answer has ended well: the song takes its name, then its
  // lyrics theirs. Returns the completion line, then a lyric failure's line
  // and a cover failure's line. Throws song_unavailable when nothing arrived.
  std::vector<std::string> finish();

  // For a song whose file is there already, with no media request: only its
  // lyrics, when it has some, take their name. Returns a lyric failure's
  // line, if any.
  std::vector<std::string> finish_lyrics_only();

 private:
  void take_media_head(const http_head& head);
  void take_media_piece(std::string_view piece);
  void decide(bool at_end);
  std::string expected_audio_size() const;
  void settle_audio_size();
  std::vector<std::string> write_lyrics(const std::string& song_file);

  std::string song_id_;
  std::string song_name_;
  std::string art_name_;
  download_progress progress_;
  bool lyrics_settled_ = false;
  std::optional<std::string> lyrics_;
  std::optional<std::string> lyric_failure_;
  song_details details_;
  std::shared_ptr<const cover_picture> cover_;
  std::optional<std::string> cover_failure_;
  std::optional<temporary_file> file_;
  std::string first_bytes_;            // held until they say whether the song is MPEG audio
  std::size_t blank_first_bytes_ = 0;  // how many of them are known to be white space
  bool decided_ = false;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> length_;
  // Where our tag's TSIZ digits are, and what they say, for an MPEG song.
  struct audio_size_field {
    std::size_t at = 0;
    std::string digits;
  };
  std::size_t answer_tag_size_ = 0;
  std::optional<audio_size_field> audio_size_;
  // Digits enough for any song.
  static constexpr std::size_t audio_size_room = 15;
};

}  // namespace quavelin
