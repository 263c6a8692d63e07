#include "download/batch_down.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/console_io.h"
#include "console/failure_words.h"
#include "download/batch_details.h"
#include "download/lines_in_order.h"
#include "download/song_download.h"
#include "download/song_file_name.h"
#include "download/temporary_file.h"
#include "net/http_get.h"
#include "platform/files.h"
#include "service/json_answer.h"
#include "service/service_links.h"
#include "tag/song_tag.h"
#include "text/ascii_case.h"

namespace quavelin {
namespace {

// A song in flight holds up to two temporary files at once, its own and, as it
// ends, its lyrics', each removed should a signal end the program.
static_assert(songs_in_flight * 2 <= removals_at_once, "more temporary files than removals");

// What a song of the list still needs, judged by what its file holds.
enum class song_need { everything, lyrics_only, nothing };

// A song whose file is there, whole, with a tag naming this very song can
// only have come from a download of it: only its lyrics are fetched, when
// their file is missing.
song_need need_of(const listed_song& song, const std::string& file) {
  if (!is_whole_song_from(file, song_page_link(song.song_id))) return song_need::everything;
  return platform::file_exists(lyric_file_name(file)) ? song_need::nothing : song_need::lyrics_only;
}

std::string skipped_line(const listed_song& song) {
  return song_label(song.song_name, song.song_art_name) + ".mp3已存在，跳过";
}

// File names compared as a file system that ignores ASCII letter case would.
struct file_name_order {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return ascii_lower(x) < ascii_lower(y);
    });
  }
};

// One song of the batch: its lyric request, and meanwhile its details and
// cover, then its media request once all of them have ended.
class song_in_batch {
 public:
  song_in_batch(const listed_song& song, bool lyrics_only, download_progress progress,
                std::function<void(std::vector<std::string>, bool failed)> ended)
      : song_(song),
        lyrics_only_(lyrics_only),
        download_(song.song_id, song.song_name, song.song_art_name, std::move(progress)),
        ended_(std::move(ended)) {}

  void start(http_batch& batch, batch_details& details, std::size_t index) {
    batch.add(json_request(download_.lyric_url(), song_download::request_headers(), lyric_answer_,
                           max_lyric_answer),
              [this, &batch](std::exception_ptr failure) { lyrics_ended(batch, failure); });
    if (lyrics_only_) return;
    details.when_ready(index, [this, &batch](const song_extras& extras) {
      if (extras.details != nullptr) download_.take_details(*extras.details);
      if (extras.cover) download_.take_cover(extras.cover);
      if (extras.cover_failure) download_.cover_failed(*extras.cover_failure);
      extras_ready_ = true;
      if (lyrics_ready_) start_media(batch);
    });
  }

 private:
  void lyrics_ended(http_batch& batch, std::exception_ptr failure) {
    if (failure) {
      download_.lyric_request_failed(failure_words(failure));
    } else {
      download_.take_lyric_answer(lyric_answer_);
    }
    std::string().swap(lyric_answer_);
    if (lyrics_only_) {
      std::vector<std::string> lines{skipped_line(song_)};
      for (std::string& line : download_.finish_lyrics_only()) lines.push_back(std::move(line));
      end(std::move(lines), false);
      return;
    }
    lyrics_ready_ = true;
    if (extras_ready_) start_media(batch);
  }

  void start_media(http_batch& batch) {
    batch.add({.url = download_.media_url(),
               .headers = song_download::request_headers(),
               .sink = download_.media_sink(),
               .check_redirect = song_download::check_media_redirect},
              [this](std::exception_ptr failure) { media_ended(failure); });
  }

  void media_ended(std::exception_ptr failure) {
    std::vector<std::string> lines;
    bool failed = false;
    try {
      if (failure) std::rethrow_exception(failure);
      lines = download_.finish();
    } catch (const std::exception& e) {
      lines = {song_label(song_.song_name, song_.song_art_name) + ".mp3下载失败：" +
               failure_words(e)};
      failed = true;
    }
    end(std::move(lines), failed);
  }

  // The owner lets this object go as it is told: nothing of it is touched
  // after.
  void end(std::vector<std::string> lines, bool failed) {
    const auto ended = std::move(ended_);
    ended(std::move(lines), failed);
  }

  const listed_song& song_;
  bool lyrics_only_;
  song_download download_;
  std::string lyric_answer_;
  bool lyrics_ready_ = false;
  bool extras_ready_ = false;
  std::function<void(std::vector<std::string>, bool failed)> ended_;
};

}  // namespace

std::vector<std::size_t> batch_down(const std::vector<listed_song>& songs,
                                    const std::function<void(const batch_progress&)>& progress) {
  http_batch batch;
  lines_in_order order(songs.size());
  std::vector<std::unique_ptr<song_in_batch>> running(songs.size());
  std::vector<std::uint64_t> received(songs.size(), 0);
  // The files of the songs in flight: a song of the same name waits for the
  // one before it, then judges by what it left.
  std::set<std::string, file_name_order> files_in_flight;
  batch_progress state{.count = songs.size(), .length = {}};
  std::size_t next = 0;
  std::vector<bool> failed(songs.size(), false);

  // The songs' details first, of every song that will be fetched and whose
  // list did not give them.
  std::vector<std::optional<std::string>> ids(songs.size());
  std::vector<const song_details*> known(songs.size(), nullptr);
  for (std::size_t index = 0; index < songs.size(); ++index) {
    const listed_song& song = songs[index];
    if (need_of(song, song_file_name(song.song_name, song.song_art_name)) !=
        song_need::everything) {
      continue;
    }
    if (song.details) {
      known[index] = &*song.details;
    } else {
      ids[index] = digit_song_id(song.song_id);
    }
  }
  batch_details details(batch, ids, known, song_download::request_headers());

  const auto ended = [&](std::size_t index, std::vector<std::string> lines, bool song_failed) {
    if (std::optional<std::string> line = details.song_ended(index)) {
      lines.insert(lines.begin(), std::move(*line));
    }
    ++state.ended;
    failed[index] = song_failed;
    state.in_flight -= received[index];
    for (const std::string& line : order.ended(index, std::move(lines))) print_line(line);
  };
  std::function<void()> start_next = [&] {
    while (files_in_flight.size() < songs_in_flight && next < songs.size()) {
      const std::size_t index = next;
      const listed_song& song = songs[index];
      std::string file = song_file_name(song.song_name, song.song_art_name);
      if (files_in_flight.contains(file)) return;
      ++next;
      const song_need need = need_of(song, file);
      if (need == song_need::nothing) {
        ended(index, {skipped_line(song)}, false);
        continue;
      }
      files_in_flight.insert(file);
      running[index] = std::make_unique<song_in_batch>(
          song, need == song_need::lyrics_only,
          [&, index](std::uint64_t got, std::optional<std::uint64_t> length) {
            state.in_flight += got - received[index];
            state.received += got - received[index];
            received[index] = got;
            if (songs.size() == 1) state.length = length;
            if (progress) progress(state);
          },
          [&, index, file](std::vector<std::string> lines, bool song_failed) {
            running[index].reset();
            files_in_flight.erase(file);
            ended(index, std::move(lines), song_failed);
            start_next();
          });
      running[index]->start(batch, details, index);
    }
  };
  start_next();
  batch.run();
  std::vector<std::size_t> failed_songs;
  for (std::size_t index = 0; index < songs.size(); ++index) {
    if (failed[index]) failed_songs.push_back(index);
  }
  return failed_songs;
}

}  // namespace quavelin
