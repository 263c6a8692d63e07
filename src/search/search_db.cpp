#include "search/search_db.h"

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/sqlite_handle.h"
#include "console/console_io.h"
#include "console/failure_words.h"
#include "console/status_line.h"
#include "download/batch_down.h"
#include "download/song_down.h"
#include "download/song_file_name.h"
#include "platform/console.h"
#include "search/folded_match.h"

namespace quavelin {
namespace {

// Whether the file (not the connection's temporary database) holds the table.
bool has_table(sqlite3* db, const char* name) {
  statement query =
      prepare(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?");
  bind_text(query.get(), 1, name);
  const int rc = sqlite3_step(query.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw sqlite_error(db);
}

// The numbered list of one search: a table of the connection's own temporary
// database, which no other connection sees and the file never holds, so that
// two searches at once each keep their own. A table `temp` left in the file
// by an older version is dropped first (if that fails, the file locked beyond
// the wait, the next search tries again). The list goes with the connection
// however the search ends; it is dropped when the search is done with it.
class scratch_table {
 public:
  explicit scratch_table(sqlite3* db) : db_(db) {
    if (has_table(db_, "temp")) {
      sqlite3_exec(db_, "DROP TABLE main.temp", nullptr, nullptr, nullptr);
    }
    execute(db_, "PRAGMA temp_store=MEMORY");
    execute(db_,
            "CREATE TEMP TABLE temp(id INTEGER PRIMARY KEY AUTOINCREMENT, song_name text, "
            "song_id text, song_art_name text)");
  }
  ~scratch_table() { sqlite3_exec(db_, "DROP TABLE temp.temp", nullptr, nullptr, nullptr); }
  scratch_table(const scratch_table&) = delete;
  scratch_table& operator=(const scratch_table&) = delete;

 private:
  sqlite3* db_;
};

// SQLite answers a LIKE pattern above its limit with an error instead of a
// result; a search text that long is taken as matching nothing, like any miss.
bool pattern_too_long(sqlite3* db, const std::string& pattern) {
  const int limit = sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  return pattern.size() > static_cast<std::size_t>(limit);
}

// Copies the matches into the scratch table in the song table's order and
// returns how many there are.
std::int64_t select_matches(sqlite3* db, const std::string& art_text,
                            const std::string& song_text) {
  const std::string song_pattern = "%" + song_text + "%";
  const std::string art_pattern = "%" + art_text + "%";
  if (pattern_too_long(db, song_pattern) || pattern_too_long(db, art_pattern)) return 0;
  // LIKE reads a pattern only up to a NUL byte, which would turn "a\0b" into a
  // search for titles ending in "a"; no stored text holds a NUL, so such a text
  // matches nothing.
  if (song_text.find('\0') != std::string::npos || art_text.find('\0') != std::string::npos) {
    return 0;
  }

  statement insert = prepare(db,
                             "INSERT INTO temp(song_name, song_id, song_art_name) "
                             "SELECT song_name, song_id, song_art_name FROM song_id "
                             "WHERE song_name LIKE ?1 AND song_art_name LIKE ?2 ORDER BY id");
  bind_text(insert.get(), 1, song_pattern);
  bind_text(insert.get(), 2, art_pattern);
  step_done(insert.get());
  return sqlite3_changes64(db);
}

// The second pass's two texts. An artist has many songs, so what each artist
// name gave is kept for the others.
class folded_search {
 public:
  folded_search(const std::string& art_text, const std::string& song_text)
      : art_(make_search_text(art_text)), song_(make_search_text(song_text)) {}

  bool matches(std::string_view art_name, std::string_view song_name) {
    auto [known, added] = artists_.try_emplace(std::string(art_name), false);
    if (added) known->second = name_matches(art_, art_name);
    return known->second && name_matches(song_, song_name);
  }

  // What a comparison threw, kept while SQLite unwinds the statement.
  std::exception_ptr failed;

 private:
  search_text art_;
  search_text song_;
  std::unordered_map<std::string, bool> artists_;
};

// folded_match(song_art_name, song_name) in SQL.
void folded_match(sqlite3_context* context, int, sqlite3_value** values) {
  auto* search = static_cast<folded_search*>(sqlite3_user_data(context));
  try {
    sqlite3_result_int(context, search->matches(value_text(values[0]), value_text(values[1])));
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (...) {
    search->failed = std::current_exception();
    sqlite3_result_error(context, "folded_match", -1);
  }
}

// The second pass, for when the first finds nothing: the same copy, with the
// texts and names compared folded.
std::int64_t select_folded_matches(sqlite3* db, const std::string& art_text,
                                   const std::string& song_text) {
  folded_search search(art_text, song_text);
  const sql_function function(db, "folded_match", 2, &search, folded_match);
  statement insert = prepare(db,
                             "INSERT INTO temp(song_name, song_id, song_art_name) "
                             "SELECT song_name, song_id, song_art_name FROM song_id "
                             "WHERE folded_match(song_art_name, song_name) ORDER BY id");
  if (sqlite3_step(insert.get()) != SQLITE_DONE) {
    if (search.failed) std::rethrow_exception(search.failed);
    throw sqlite_error(db);
  }
  return sqlite3_changes64(db);
}

// Reads the whole list before any download starts, so that no read
// transaction stays open while a crawl in another process writes to the file.
std::vector<listed_song> read_list(sqlite3* db) {
  statement query = prepare(db, "SELECT song_name,song_id,song_art_name FROM temp");
  std::vector<listed_song> list;
  int rc;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    list.push_back(
        {column_text(query.get(), 0), column_text(query.get(), 1), column_text(query.get(), 2)});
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
  return song_down(song.song_id, song.song_name, song.song_art_name, progress);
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

void list_and_download(sqlite3* db, std::int64_t count) {
  print_line("共找到" + std::to_string(count) + "首：");
  const std::vector<listed_song> list = read_list(db);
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

void search(sqlite3* db, const std::string& art_text, const std::string& song_text) {
  const scratch_table scratch(db);
  // From the look for the song table to the copy of the matches (both passes),
  // one read of the file: a rebuild that sets the old catalogue aside or gives
  // it back meanwhile changes the tables only before or after it.
  execute(db, "BEGIN");
  // Before the first initialisation the file is empty: it stays so.
  if (!has_table(db, "song_id")) {
    execute(db, "COMMIT");
    print_line("曲库为空，请先初始化数据库！");
    pause_for_key();
    return;
  }
  std::int64_t count = select_matches(db, art_text, song_text);
  if (count == 0) {
    count = select_folded_matches(db, art_text, song_text);
    if (count > 0) print_line("未找到完全匹配的曲目，以下为繁简、全半角或拼音匹配的结果：");
  }
  execute(db, "COMMIT");
  if (count > 0) {
    list_and_download(db, count);
  } else {
    print_line("未找到相关曲目，请重试！");
    pause_for_key();
  }
}

}  // namespace

void search_db(const std::string& art_text, const std::string& song_text) {
  try {
    connection db = open_catalogue();
    search(db.get(), art_text, song_text);
  } catch (const failure& met) {
    // SQLite's, or the second pass's folding of a text.
    print_line("曲库读取失败：" + failure_words(met));
    pause_for_key();
  }
}

}  // namespace quavelin
