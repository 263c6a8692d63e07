#include "catalogue/catalogue_swap.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>

#include "catalogue/sqlite_handle.h"
#include "console/failure_words.h"
#include "platform/files.h"

namespace quavelin {
namespace {

// The rebuild's own table: the names its old tables were given.
constexpr const char* record_table = "rebuild_set_aside";

// Whether the file holds anything (table, index, view, trigger) of the name,
// whose letters SQLite reads in either case.
bool name_taken(sqlite3* db, const std::string& name, const char* type) {
  statement query = prepare(db,
                            "SELECT 1 FROM sqlite_master WHERE name = ?1 COLLATE NOCASE "
                            "AND (?2 IS NULL OR type = ?2)");
  bind_text(query.get(), 1, name);
  if (type != nullptr) bind_text(query.get(), 2, type);
  const int rc = sqlite3_step(query.get());
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) throw sqlite_error(db);
  return false;
}

bool has_table(sqlite3* db, const std::string& name) { return name_taken(db, name, "table"); }

std::uint64_t count_rows(sqlite3* db, const std::string& sql) {
  statement query = prepare(db, sql);
  if (sqlite3_step(query.get()) != SQLITE_ROW) throw sqlite_error(db);
  return static_cast<std::uint64_t>(sqlite3_column_int64(query.get(), 0));
}

// A table's name inside SQL. The names come from the file's own record.
std::string quoted(const std::string& name) {
  std::string text = "\"";
  for (const char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + "\"";
}

void execute(sqlite3* db, const std::string& sql) { quavelin::execute(db, sql.c_str()); }

// `base`, or the first of base_2, base_3, ... that the file holds nothing of.
std::string free_name(sqlite3* db, const std::string& base) {
  std::string name = base;
  for (int n = 2; name_taken(db, name, nullptr); ++n) name = base + "_" + std::to_string(n);
  return name;
}

// A transaction that is rolled back unless committed.
class write_transaction {
 public:
  explicit write_transaction(sqlite3* db) : db_(db) { execute(db_, "BEGIN IMMEDIATE"); }
  ~write_transaction() {
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  write_transaction(const write_transaction&) = delete;
  write_transaction& operator=(const write_transaction&) = delete;
  void commit() {
    execute(db_, "COMMIT");
    committed_ = true;
  }

 private:
  sqlite3* db_;
  bool committed_ = false;
};

// The old catalogue's tables as the record names them; the artist table is
// there only when the old catalogue had one.
struct set_aside_tables {
  std::string songs;
  std::optional<std::string> artists;
};

std::optional<set_aside_tables> recorded(sqlite3* db) {
  statement query = prepare(db, std::string("SELECT song_table, art_table FROM ") + record_table);
  const int rc = sqlite3_step(query.get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) throw sqlite_error(db);
  set_aside_tables tables{.songs = column_text(query.get(), 0), .artists = {}};
  if (sqlite3_column_type(query.get(), 1) != SQLITE_NULL) {
    tables.artists = column_text(query.get(), 1);
  }
  return tables;
}

// With the claim held: the old tables dropped, or taken back when the new
// song table is empty.
std::optional<store_counts> settle_set_aside() {
  const connection db = open_catalogue();
  // Looked at first without the write lock: that is all a start with nothing
  // to finish costs.
  if (!has_table(db.get(), record_table)) return std::nullopt;
  write_transaction transaction(db.get());
  if (!has_table(db.get(), record_table)) return std::nullopt;
  const std::optional<set_aside_tables> old = recorded(db.get());
  const std::string drop_record = std::string("DROP TABLE ") + record_table;
  if (!old || !has_table(db.get(), old->songs)) {
    execute(db.get(), drop_record);  // a record of nothing
    transaction.commit();
    return std::nullopt;
  }
  const bool old_artists = old->artists && has_table(db.get(), *old->artists);
  const bool new_has_song = has_table(db.get(), "song_id") &&
                            count_rows(db.get(), "SELECT EXISTS(SELECT 1 FROM song_id)");
  if (new_has_song) {
    execute(db.get(), "DROP TABLE " + quoted(old->songs));
    if (old_artists) execute(db.get(), "DROP TABLE " + quoted(*old->artists));
    execute(db.get(), drop_record);
    transaction.commit();
    // The space the old catalogue took is given back to the disk; a reader
    // busy meanwhile only leaves it for the next rebuild to reuse.
    sqlite3_exec(db.get(), "VACUUM", nullptr, nullptr, nullptr);
    return std::nullopt;
  }
  // The new tables are the rebuild's own, whichever the old catalogue had.
  execute(db.get(), "DROP TABLE IF EXISTS song_id");
  execute(db.get(), "DROP TABLE IF EXISTS art_id");
  execute(db.get(), "ALTER TABLE " + quoted(old->songs) + " RENAME TO song_id");
  if (old_artists) execute(db.get(), "ALTER TABLE " + quoted(*old->artists) + " RENAME TO art_id");
  execute(db.get(), drop_record);
  const store_counts counts{
      .artists = old_artists ? count_rows(db.get(), "SELECT count(*) FROM art_id") : 0,
      .songs = count_rows(db.get(), "SELECT count(*) FROM song_id"),
  };
  transaction.commit();
  return counts;
}

// With the claim held: whether the file holds a song table, which then is
// set aside with the artist table, when there is one, under names the file
// holds nothing of.
bool set_aside() {
  const connection db = open_catalogue();
  write_transaction transaction(db.get());
  if (!has_table(db.get(), "song_id")) return false;
  const std::string songs = free_name(db.get(), "old_song_id");
  std::optional<std::string> artists;
  if (has_table(db.get(), "art_id")) artists = free_name(db.get(), "old_art_id");
  execute(db.get(),
          std::string("CREATE TABLE ") + record_table + "(song_table text, art_table text)");
  statement record = prepare(db.get(), std::string("INSERT INTO ") + record_table +
                                           "(song_table, art_table) VALUES(?, ?)");
  bind_text(record.get(), 1, songs);
  if (artists) bind_text(record.get(), 2, *artists);
  step_done(record.get());
  execute(db.get(), "ALTER TABLE song_id RENAME TO " + quoted(songs));
  if (artists) execute(db.get(), "ALTER TABLE art_id RENAME TO " + quoted(*artists));
  transaction.commit();
  return true;
}

bool beyond_reading(const sqlite_error& met) {
  return met.reason.kind == failure_kind::not_a_catalogue ||
         met.reason.kind == failure_kind::catalogue_corrupt;
}

// Read without writing: false only when the file surely holds no song table.
bool may_hold_song_table() {
  try {
    const connection db = open_catalogue_to_read();
    return has_table(db.get(), "song_id");
  } catch (const sqlite_error& met) {
    return !beyond_reading(met);
  }
}

}  // namespace

catalogue_swap::catalogue_swap() {
  // A second round follows the deletion of a file that could not be claimed.
  for (int round = 0; round < 2; ++round) {
    try {
      claim_.emplace(platform::file_claim::wait_for(catalogue_file));
    } catch (const std::system_error& refused) {
      // Nothing of a file that cannot be claimed changes, unless it holds no
      // song table; a catalogue that cannot be made there stores nothing.
      if (round > 0 || !platform::file_exists(catalogue_file)) return;
      if (may_hold_song_table()) throw catalogue_kept(failure_words(refused));
      old_left_ = delete_catalogue();
      if (old_left_) continue;
      return;
    }
    if (claim_->made_file()) {
      delete_catalogue_journals();
    } else {
      set_aside_or_remove();
    }
    return;
  }
}

void catalogue_swap::set_aside_or_remove() {
  try {
    settle_set_aside();
    if (set_aside()) {
      old_left_ = set_aside_ = true;
      return;
    }
  } catch (const sqlite_error& met) {
    if (!beyond_reading(met)) throw catalogue_kept(met.what());
  }
  // No catalogue: the file is cut to nothing under the claim, which thus
  // holds from the first step on.
  delete_catalogue_journals();
  try {
    claim_->empty_file();
    old_left_ = true;
  } catch (const std::system_error&) {
    // Then the new tables cannot be made there; the crawl stores nothing.
  }
}

std::optional<store_counts> catalogue_swap::settle() {
  std::optional<store_counts> restored;
  if (set_aside_) restored = settle_set_aside();
  claim_.reset();
  return restored;
}

std::optional<store_counts> settle_unfinished_rebuild() {
  if (!platform::file_exists(catalogue_file)) return std::nullopt;
  // A rebuild's worker processes hold its claim with it, and outlive a main
  // process that was killed by a moment; a running rebuild holds it for
  // minutes.
  std::optional<platform::file_claim> claim;
  for (int tries = 0; !claim && tries < 40; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    claim = platform::file_claim::try_now(catalogue_file);
  }
  if (!claim) return std::nullopt;
  return settle_set_aside();
}

}  // namespace quavelin
