#include "catalogue/catalogue_swap.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "catalogue/sqlite_handle.h"
#include "platform/files.h"

namespace quavelin {
namespace {

bool has_table(sqlite3* db, const char* name) {
  statement query = prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  bind_text(query.get(), 1, name);
  const int rc = sqlite3_step(query.get());
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) throw sqlite_error(db);
  return false;
}

std::uint64_t count_rows(sqlite3* db, const char* sql) {
  statement query = prepare(db, sql);
  if (sqlite3_step(query.get()) != SQLITE_ROW) throw sqlite_error(db);
  return static_cast<std::uint64_t>(sqlite3_column_int64(query.get(), 0));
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

// With the claim held: the old tables dropped, or taken back when the new
// song table is empty.
std::optional<store_counts> settle_set_aside() {
  const connection db = open_catalogue();
  // Looked at first without the write lock: that is all a start with nothing
  // to finish costs.
  if (!has_table(db.get(), "old_song_id")) return std::nullopt;
  write_transaction transaction(db.get());
  if (!has_table(db.get(), "old_song_id")) return std::nullopt;
  const bool new_has_song = has_table(db.get(), "song_id") &&
                            count_rows(db.get(), "SELECT EXISTS(SELECT 1 FROM song_id)");
  if (new_has_song) {
    execute(db.get(), "DROP TABLE old_song_id");
    execute(db.get(), "DROP TABLE IF EXISTS old_art_id");
    transaction.commit();
    // The space the old catalogue took is given back to the disk; a reader
    // busy meanwhile only leaves it for the next rebuild to reuse.
    sqlite3_exec(db.get(), "VACUUM", nullptr, nullptr, nullptr);
    return std::nullopt;
  }
  execute(db.get(), "DROP TABLE IF EXISTS song_id");
  execute(db.get(), "DROP TABLE IF EXISTS art_id");
  execute(db.get(), "ALTER TABLE old_song_id RENAME TO song_id");
  if (has_table(db.get(), "old_art_id")) {
    execute(db.get(), "ALTER TABLE old_art_id RENAME TO art_id");
  }
  const store_counts old{
      .artists =
          has_table(db.get(), "art_id") ? count_rows(db.get(), "SELECT count(*) FROM art_id") : 0,
      .songs = count_rows(db.get(), "SELECT count(*) FROM song_id"),
  };
  transaction.commit();
  return old;
}

// With the claim held: whether the file holds a catalogue, which then is
// set aside.
bool set_aside() {
  try {
    const connection db = open_catalogue();
    write_transaction transaction(db.get());
    if (!has_table(db.get(), "song_id") || !has_table(db.get(), "art_id")) return false;
    execute(db.get(), "ALTER TABLE song_id RENAME TO old_song_id");
    execute(db.get(), "ALTER TABLE art_id RENAME TO old_art_id");
    transaction.commit();
    return true;
  } catch (const sqlite_error&) {
    return false;  // no catalogue that could be kept
  }
}

}  // namespace

catalogue_swap::catalogue_swap() : claim_(platform::file_claim::wait_for(catalogue_file)) {
  if (claim_) {
    try {
      settle_set_aside();
    } catch (const sqlite_error&) {
      // Then there is nothing set aside that could be kept either.
    }
    if (set_aside()) {
      old_left_ = true;
      return;
    }
    claim_.reset();  // a file being deleted is no longer held open
  }
  old_left_ = delete_catalogue();
}

std::optional<store_counts> catalogue_swap::settle() {
  if (!claim_) return std::nullopt;
  std::optional<store_counts> restored = settle_set_aside();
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
