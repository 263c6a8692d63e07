#include "download/song_down.h"

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "console/console_io.h"
#include "download/song_file_name.h"
#include "net/ascii_case.h"
#include "net/http_get.h"
#include "net/service_links.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/system.h"

namespace quavelin {
namespace {

// Downloads always present themselves the same way, whatever identity this
// process chose for its page requests.
constexpr const char* download_user_agent =
    "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.6) Gecko/20091201 "
    "Firefox/3.5.6";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "text/html", whatever its parameters and letter case.
bool is_web_page(std::string_view content_type) {
  return ascii_iequal(trimmed(content_type.substr(0, content_type.find(';'))), "text/html");
}

// A song the service will not serve is sent to its "page not found"; that
// page is not worth fetching.
void refuse_missing_song_page(const std::string& target) {
  if (is_missing_song_page(target)) throw song_unavailable("服务器未提供这首歌曲的下载");
}

// While a song is being written, a signal that ends the program removes the
// file first. Last words may only make async-signal-safe calls, so the name
// waits ready in a fixed buffer.
char part_name[128];

void remove_part() { platform::remove_file(part_name); }

// For its lifetime, a signal that would end the program first removes the
// file named last by name_file (a name it need not have created: it is one
// of ours).
class removal_on_signal {
 public:
  removal_on_signal() = default;
  ~removal_on_signal() { name_file(""); }
  removal_on_signal(const removal_on_signal&) = delete;
  removal_on_signal& operator=(const removal_on_signal&) = delete;

  // The handler never sees half a name.
  static void name_file(const std::string& name) {
    if (name.size() >= sizeof part_name) throw std::length_error("temporary name too long");
    const platform::ending_signals_blocked blocked;
    std::memcpy(part_name, name.c_str(), name.size() + 1);
  }

 private:
  platform::ending_signal_guard guard_{remove_part};
};

// A file being written under a name of its own in the working directory. It
// takes the song's name only once every byte is safely on disk; until then
// the destructor removes it, and so does a signal that ends the program, so
// neither a failure nor an interruption leaves anything behind.
class temporary_file {
 public:
  temporary_file() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = ".song-" + std::to_string(platform::process_id()) + "-" + std::to_string(random()) +
              ".part";
      // Named before it exists, so no moment is left without removal; a name
      // of this form that exists already can only be a leftover of ours.
      removal_on_signal::name_file(name_);
      file_ = platform::new_file::create(name_);
      if (file_) return;
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists));
  }
  ~temporary_file() {
    file_.reset();
    if (!renamed_) platform::remove_file(name_.c_str());
  }
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  void write_all(std::string_view bytes) { file_->write_all(bytes); }

  void rename_to(const std::string& target) {
    file_->flush_and_close();
    platform::rename_file(name_, target);
    renamed_ = true;
  }

 private:
  removal_on_signal removal_;  // outlives the file: it goes before the handler does
  std::string name_;
  std::optional<platform::new_file> file_;
  bool renamed_ = false;
};

}  // namespace

void song_down(const std::string& song_id, const std::string& song_name,
               const std::string& art_name, const download_progress& progress) {
  // The file is made only once the answer shows itself a song, and filled as
  // the bytes arrive.
  std::optional<temporary_file> file;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> length;
  const http_sink sink{
      .head =
          [&](const http_head& head) {
            if (is_web_page(head.content_type)) {
              throw song_unavailable("服务器返回的是网页，不是歌曲");
            }
            length = head.content_length;
            file.emplace();
          },
      .data =
          [&](std::string_view piece) {
            file->write_all(piece);
            received += piece.size();
            if (progress) progress(received, length);
          },
  };
  http_get_to(media_link(song_id), {download_user_agent}, sink, refuse_missing_song_page);
  if (received == 0) throw song_unavailable("服务器返回的歌曲是空的");
  file->rename_to(song_file_name(song_name, art_name));
  print_line(song_name + "-" + art_name + ".mp3下载完成！");
}

}  // namespace quavelin
