#include "download/batch_down.h"

#include <exception>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "console/console_io.h"
#include "download/lines_in_order.h"
#include "download/song_file_name.h"
#include "net/ascii_case.h"
#include "net/http_get.h"
#include "net/service_links.h"
#include "platform/files.h"
#include "platform/system.h"

namespace quavelin {
namespace {

constexpr const char* download_user_agent =
    "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.6) Gecko/20091201 "
    "Firefox/3.5.6";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_web_page(std::string_view content_type) {
  return ascii_iequal(trimmed(content_type.substr(0, content_type.find(';'))), "text/html");
}

struct unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One song of the batch: its media answer into a file of its own.
class song_job {
 public:
  song_job(const listed_song& song, std::function<void(std::uint64_t)> on_bytes)
      : song_(song), on_bytes_(std::move(on_bytes)) {}
  ~song_job() {
    file_.reset();
    if (!name_.empty() && !renamed_) platform::remove_file(name_.c_str());
  }
  song_job(const song_job&) = delete;
  song_job& operator=(const song_job&) = delete;

  http_request media_request() {
    return {.url = media_link(song_.song_id),
            .headers = {download_user_agent},
            .sink = {.head =
                         [this](const http_head& head) {
                           if (is_web_page(head.content_type)) {
                             throw unavailable("服务器返回的是网页，不是歌曲");
                           }
                           length_ = head.content_length;
                           open();
                         },
                     .data =
                         [this](std::string_view piece) {
                           file_->write_all(piece);
                           received_ += piece.size();
                           on_bytes_(piece.size());
                         }},
            .check_redirect = [](const std::string& target) {
              if (is_missing_song_page(target)) throw unavailable("服务器未提供这首歌曲的下载");
            }};
  }

  std::vector<std::string> finish(std::exception_ptr failure) {
    const std::string name = song_.song_name + "-" + song_.song_art_name;
    try {
      if (failure) std::rethrow_exception(failure);
      if (received_ == 0) throw unavailable("服务器返回的歌曲是空的");
      file_->flush_and_close();
      platform::rename_file(name_, song_file_name(song_.song_name, song_.song_art_name));
      renamed_ = true;
      return {name + ".mp3下载完成！"};
    } catch (const std::exception& e) {
      failed_ = true;
      return {name + ".mp3下载失败：" + e.what()};
    }
  }

  bool failed() const { return failed_; }
  std::uint64_t received() const { return received_; }
  std::optional<std::uint64_t> length() const { return length_; }

 private:
  void open() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = ".song-" + std::to_string(platform::process_id()) + "-" + std::to_string(random()) +
              ".part";
      file_ = platform::new_file::create(name_);
      if (file_) return;
    }
    name_.clear();
    throw std::system_error(std::make_error_code(std::errc::file_exists));
  }

  listed_song song_;
  std::function<void(std::uint64_t)> on_bytes_;
  std::string name_;
  std::optional<platform::new_file> file_;
  bool renamed_ = false;
  bool failed_ = false;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> length_;
};

}  // namespace

std::size_t batch_down(const std::vector<listed_song>& songs,
                       const std::function<void(const batch_progress&)>& progress) {
  http_batch batch;
  lines_in_order order(songs.size());
  std::vector<std::unique_ptr<song_job>> running(songs.size());
  batch_progress state{.count = songs.size(), .length = {}};
  std::size_t next = 0;
  std::size_t in_flight = 0;
  std::size_t failed = 0;

  const auto tell = [&] {
    if (!progress) return;
    if (songs.size() == 1 && running[0]) state.length = running[0]->length();
    progress(state);
  };
  std::function<void()> start_next;
  const auto ended = [&](std::size_t index, std::vector<std::string> lines) {
    ++state.ended;
    for (const std::string& line : order.ended(index, std::move(lines))) print_line(line);
    start_next();
  };
  start_next = [&] {
    while (in_flight < songs_in_flight && next < songs.size()) {
      const std::size_t index = next++;
      ++in_flight;
      running[index] = std::make_unique<song_job>(songs[index], [&](std::uint64_t bytes) {
        state.in_flight += bytes;
        state.received += bytes;
        tell();
      });
      batch.add(running[index]->media_request(), [&, index](std::exception_ptr failure) {
        song_job& job = *running[index];
        std::vector<std::string> lines = job.finish(failure);
        if (job.failed()) ++failed;
        state.in_flight -= job.received();
        running[index].reset();
        --in_flight;
        ended(index, std::move(lines));
      });
    }
  };
  start_next();
  batch.run();
  return failed;
}

}  // namespace quavelin
