#include "search/song_selection.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/sqlite_handle.h"
#include "console/console_io.h"
#include "console/status_line.h"
#include "download/batch_down.h"
#include "download/song_down.h"
#include "download/song_file_name.h"
#include "platform/console.h"

namespace quavelin {

bool has_table(sqlite3* db, const char* name) {
  statement query =
      prepare(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?");
  bind_text(query.get(), 1, name);
  const int rc = sqlite3_step(query.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw sqlite_error(db);
}

scratch_table::scratch_table(sqlite3* db) : db_(db) {
  if (has_table(db_, "temp")) sqlite3_exec(db_, "DROP TABLE main.temp", nullptr, nullptr, nullptr);
  execute(db_, "PRAGMA temp_store=MEMORY");
  execute(db_,
          "CREATE TEMP TABLE temp(id INTEGER PRIMARY KEY AUTOINCREMENT, song_name text, "
          "song_id text, song_art_name text)");
}

scratch_table::~scratch_table() {
  sqlite3_exec(db_, "DROP TABLE temp.temp", nullptr, nullptr, nullptr);
}

void say_nothing_found() {
  print_line("未找到相关曲目，请重试！");
  pause_for_key();
}

namespace {

// Reads the whole list before any download starts, so that no read
// transaction stays open while a crawl in another process writes to the file.
// A song whose details the list's answers gave takes them along.
std::vector<listed_song> read_list(sqlite3* db, const known_details& known) {
  statement query = prepare(db, "SELECT song_name,song_id,song_art_name FROM temp");
  std::vector<listed_song> list;
  int rc;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    listed_song song{.song_name = column_text(query.get(), 0),
                     .song_id = column_text(query.get(), 1),
                     .song_art_name = column_text(query.get(), 2),
                     .details = {}};
    if (const auto it = known.find(song.song_id); it != known.end()) song.details = it->second;
    list.push_back(std::move(song));
  }
  if (rc != SQLITE_DONE) throw sqlite_error(db);
  return list;
}

// A download's progress on the terminal. It is drawn a tenth of a second after
// the download began and then again whenever bytes arrive a tenth of a second
// or more after the last drawing: at most ten times a second, and a download
// that ends at once shows none. The completion or failure line erases it.
class progress_display {
 public:
  progress_display() = default;
  ~progress_display() { erase_status_line(); }
  progress_display(const progress_display&) = delete;
  progress_display& operator=(const progress_display&) = delete;

  // `received` is every byte since the download began, for the speed; `text`
  // makes the line from that speed and the terminal's width, only when it is
  // drawn.
  template <typename make_text>
  void update(std::uint64_t received, const make_text& text) {
    const clock::time_point now = clock::now();
    if (now - last_drawn_ < redraw_interval) return;
    last_drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const auto speed = static_cast<std::uint64_t>(static_cast<double>(received) / seconds);
    draw_status_line(text(speed, platform::terminal_columns()));
  }

 private:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds redraw_interval{100};

  clock::time_point started_ = clock::now();
  clock::time_point last_drawn_ = started_;
};

// One song, by the same steps as a batch's; a failure is reported and the
// caller goes on. On a terminal a status line shows how it goes.
bool download(const listed_song& song, std::optional<batch_position> position = {}) {
  std::optional<progress_display> display;
  std::function<void(const batch_progress&)> progress;
  if (platform::output_is_terminal()) {
    display.emplace();
    const std::string name = song_label(song.song_name, song.song_art_name);
    progress = [&display, name, position](const batch_progress& now) {
      display->update(now.in_flight, [&](std::uint64_t speed, std::size_t columns) {
        return status_text({name, position, now.in_flight, now.length, speed}, columns);
      });
    };
  }
  return song_down(song, progress);
}

// Several songs at once; each failure is reported in its place in the list.
// The status line shows the songs ended of the total, the bytes of those in
// flight and the speed of the whole. Returns the places of the songs that
// failed, in list order.
std::vector<std::size_t> download_all(const std::vector<listed_song>& list) {
  std::optional<progress_display> display;
  std::function<void(const batch_progress&)> progress;
  if (platform::output_is_terminal()) {
    display.emplace();
    progress = [&display](const batch_progress& now) {
      display->update(now.received, [&](std::uint64_t speed, std::size_t columns) {
        return batch_status_text({now.ended, now.count, now.in_flight, speed}, columns);
      });
    };
  }
  return batch_down(list, progress);
}

// "下载失败{c}首：" and the failed songs' labels, joined with "、".
std::string failed_line(const std::vector<listed_song>& list,
                        const std::vector<std::size_t>& failed) {
  std::string line = "下载失败" + std::to_string(failed.size()) + "首：";
  for (std::size_t i = 0; i < failed.size(); ++i) {
    if (i > 0) line += "、";
    const listed_song& song = list[failed[i]];
    line += song_label(song.song_name, song.song_art_name);
  }
  return line;
}

// Keys typed while songs arrive would move the cursor away from the status
// line and answer the pause before it asks; they are neither shown nor kept.
template <typename Downloads>
void download_then_pause(const Downloads& downloads) {
  {
    const quiet_input quiet;
    downloads();
  }
  pause_for_key();
}

}  // namespace

void list_and_download(sqlite3* db, std::int64_t count, const known_details& known) {
  print_line("共找到" + std::to_string(count) + "首：");
  const std::vector<listed_song> list = read_list(db, known);
  for (std::size_t i = 0; i < list.size(); ++i) {
    print_line(std::to_string(i + 1) + "->" + song_label(list[i].song_name, list[i].song_art_name));
  }

  const std::int64_t listed = static_cast<std::int64_t>(list.size());
  const std::int64_t selection =
      parse_number(prompt_line("请输入要下载曲目的序号，全部下载输入“0”，无输入取消下载："))
          .value_or(listed + 1);
  if (selection == 0) {
    download_then_pause([&] {
      std::size_t failed = 0;
      if (list.size() > 1) {
        const std::vector<std::size_t> failed_songs = download_all(list);
        failed = failed_songs.size();
        // The failures have scrolled away by the end of a long batch.
        if (failed > 0) print_line(failed_line(list, failed_songs));
      } else if (!download(list[0], batch_position{1, 1})) {
        failed = 1;
      }
      print_line(failed == 0 ? std::string("全部曲目下载完成！")
                             : "下载结束，共" + std::to_string(failed) + "首下载失败！");
    });
  } else if (selection >= 1 && selection <= listed) {
    download_then_pause([&] { download(list[static_cast<std::size_t>(selection - 1)]); });
  } else {
    print_line("下载取消，返回主菜单！");
  }
}

}  // namespace quavelin
