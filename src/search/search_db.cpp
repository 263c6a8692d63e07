#include "search/search_db.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <exception>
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
#include "search/folded_match.h"
#include "search/link_list.h"
#include "search/song_selection.h"
#include "service/pasted_link.h"

namespace quavelin {
namespace {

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
    say_nothing_found();
  }
}

// Which of a link list's names the other text narrows it by.
enum class narrowed_by { nothing, song_name, art_name };

// A link's list, in the scratch table as a search's matches are, and then
// what the other text leaves of it by the search's LIKE rules; returns how
// many that is.
std::int64_t fill_scratch_table(sqlite3* db, const std::vector<song_entry>& songs,
                                narrowed_by column, const std::string& text) {
  statement insert =
      prepare(db, "INSERT INTO temp(song_name, song_id, song_art_name) VALUES (?1, ?2, ?3)");
  for (const song_entry& song : songs) {
    bind_text(insert.get(), 1, song.name);
    bind_text(insert.get(), 2, song.id);
    bind_text(insert.get(), 3, song.artists);
    step_done(insert.get());
    sqlite3_reset(insert.get());
  }
  if (column != narrowed_by::nothing) {
    const std::string pattern = "%" + text + "%";
    const bool matches_nothing =
        pattern_too_long(db, pattern) || text.find('\0') != std::string::npos;
    statement narrow = prepare(db, matches_nothing ? "DELETE FROM temp"
                                   : column == narrowed_by::song_name
                                       ? "DELETE FROM temp WHERE NOT (song_name LIKE ?1)"
                                       : "DELETE FROM temp WHERE NOT (song_art_name LIKE ?1)");
    if (!matches_nothing) bind_text(narrow.get(), 1, pattern);
    step_done(narrow.get());
  }
  statement count = prepare(db, "SELECT count(*) FROM temp");
  if (sqlite3_step(count.get()) != SQLITE_ROW) throw sqlite_error(db);
  return sqlite3_column_int64(count.get(), 0);
}

// The songs a pasted link names, in place of the catalogue's; the catalogue
// file is opened (and made) as for any search, but may hold no catalogue.
void link_search(sqlite3* db, const pasted_link& link, narrowed_by column,
                 const std::string& text) {
  const std::optional<std::vector<song_entry>> songs = read_link_list(link);
  if (!songs) {
    pause_for_key();
    return;
  }
  if (songs->empty()) {
    say_nothing_found();
    return;
  }
  const scratch_table scratch(db);
  execute(db, "BEGIN");
  const std::int64_t count = fill_scratch_table(db, *songs, column, text);
  execute(db, "COMMIT");
  if (count == 0) {
    say_nothing_found();
    return;
  }
  known_details known;
  for (const song_entry& song : *songs) known.try_emplace(song.id, song.details);
  list_and_download(db, count, known);
}

}  // namespace

void search_db(const std::string& art_text, const std::string& song_text) {
  try {
    // A link in the artist text counts first; the other text, when it holds
    // no link, narrows the list by the song's name or the artist's.
    std::optional<pasted_link> link = find_pasted_link(art_text);
    narrowed_by column = narrowed_by::song_name;
    const std::string* other = &song_text;
    if (!link) {
      link = find_pasted_link(song_text);
      column = narrowed_by::art_name;
      other = &art_text;
    }
    if (link && (other->empty() || find_pasted_link(*other))) column = narrowed_by::nothing;
    connection db = open_catalogue();
    if (link) {
      link_search(db.get(), *link, column, *other);
    } else {
      search(db.get(), art_text, song_text);
    }
  } catch (const failure& met) {
    // SQLite's, or the second pass's folding of a text.
    print_line("曲库读取失败：" + failure_words(met));
    pause_for_key();
  }
}

}  // namespace quavelin
