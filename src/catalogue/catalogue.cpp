#include "catalogue/catalogue.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "console/console_io.h"
#include "platform/files.h"

namespace quavelin {

namespace {

using steady = std::chrono::steady_clock;

// Waits up to 5 seconds for another connection's lock, in naps that start at
// 50 µs and grow to 800 µs. A crawl worker holds the lock for about a
// millisecond per artist; SQLite's own schedule, whose naps grow to 100 ms,
// would keep the other worker asleep long after the lock came free.
int wait_for_lock(void*, int attempts) {
  thread_local steady::time_point began;
  if (attempts == 0) began = steady::now();
  if (steady::now() - began >= std::chrono::seconds(5)) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(50 << std::min(attempts, 4)));
  return 1;
}

connection opened(int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(catalogue_file, &raw, flags, nullptr);
  connection db(raw);  // SQLite hands out a handle even when opening fails
  if (rc != SQLITE_OK) throw sqlite_error(db.get());
  sqlite3_busy_handler(db.get(), wait_for_lock, nullptr);
  return db;
}

}  // namespace

connection open_catalogue_to_read() { return opened(SQLITE_OPEN_READONLY); }

connection open_catalogue() {
  connection db = opened(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // With the write-ahead log a program crash loses nothing at this level, and
  // a commit does not wait for the disk.
  execute(db.get(), "PRAGMA synchronous=NORMAL");
  return db;
}

void createDB() {
  {
    const connection db = open_catalogue();
    execute(db.get(), "BEGIN IMMEDIATE");
    execute(
        db.get(),
        "CREATE TABLE art_id(id INTEGER PRIMARY KEY AUTOINCREMENT, art_name text, art_id text)");
    execute(db.get(),
            "CREATE TABLE song_id(id INTEGER PRIMARY KEY AUTOINCREMENT, song_name text, song_id "
            "text, song_art_name text, song_art_id text)");
    execute(db.get(), "COMMIT");
    // The log mode stays with the file, so every later connection, in every
    // worker, writes through it. Readers then never block the crawl's writers.
    execute(db.get(), "PRAGMA journal_mode=WAL");
  }
  print_line("新数据库创建成功");
}

catalogue_writer::catalogue_writer(commit_callback on_commit) : on_commit_(std::move(on_commit)) {}

catalogue_writer::~catalogue_writer() { commit(); }

bool catalogue_writer::begin() noexcept {
  try {
    if (!db_) db_ = open_catalogue();
  } catch (...) {
    return false;  // tried again with the next record
  }
  if (!sqlite3_get_autocommit(db_.get())) return true;
  // Taking the write lock up front lets the busy wait cover it; a lock
  // upgraded inside the transaction could fail without waiting.
  return sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void catalogue_writer::drop_pending() noexcept {
  settled_.lost += pending_.artists + pending_.songs;
  pending_ = {};
}

template <typename Bind>
bool catalogue_writer::insert_row(statement& insert, const char* sql, std::uint64_t& inserted,
                                  const Bind& bind) noexcept {
  try {
    if (begin()) {
      // Prepared once per connection and kept: a statement for a missing
      // table fails here and is tried again with the next record.
      if (!insert) insert = prepare(db_.get(), sql);
      bind(insert.get());
      const int rc = sqlite3_step(insert.get());
      sqlite3_reset(insert.get());
      sqlite3_clear_bindings(insert.get());
      if (rc == SQLITE_DONE) {
        ++inserted;
        return true;
      }
      // Some failures (a full disk, an I/O error) roll the whole transaction
      // back, taking the rows inserted before this one along.
      if (sqlite3_get_autocommit(db_.get())) drop_pending();
    }
  } catch (...) {
    if (insert) sqlite3_clear_bindings(insert.get());
  }
  ++settled_.lost;
  return false;
}

bool catalogue_writer::insert(const artist_record& artist) noexcept {
  return insert_row(insert_artist_, "INSERT INTO art_id(art_name, art_id) VALUES(?, ?)",
                    pending_.artists, [&artist](sqlite3_stmt* insert) {
                      bind_text(insert, 1, artist.art_name);
                      bind_text(insert, 2, artist.art_id);
                    });
}

bool catalogue_writer::insert(const song_record& song) noexcept {
  return insert_row(
      insert_song_,
      "INSERT INTO song_id(song_name, song_id, song_art_name, song_art_id) VALUES(?, ?, ?, ?)",
      pending_.songs, [&song](sqlite3_stmt* insert) {
        bind_text(insert, 1, song.song_name);
        bind_text(insert, 2, song.song_id);
        bind_text(insert, 3, song.song_art_name);
        bind_text(insert, 4, song.song_art_id);
      });
}

store_counts catalogue_writer::commit() noexcept {
  if (db_ && !sqlite3_get_autocommit(db_.get())) {
    // A transaction with nothing in it is rolled back, so it writes nothing:
    // not even the header of a file that was empty.
    const bool nothing = pending_ == store_counts{};
    if (!nothing && sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
      settled_.artists += pending_.artists;
      settled_.songs += pending_.songs;
      pending_ = {};
    } else {
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  drop_pending();  // anything still pending was not committed
  const store_counts settled = std::exchange(settled_, {});
  totals_ += settled;
  if (on_commit_ && settled != store_counts{}) {
    try {
      on_commit_(settled);
    } catch (...) {
      // The counts are still in the totals.
    }
  }
  return settled;
}

bool save_art_date(catalogue_writer& writer, const artist_record& artist) {
  return writer.insert(artist);
}

bool save_song_date(catalogue_writer& writer, const song_record& song) {
  if (!writer.insert(song)) return false;
  print_line("正在存储---'" + song.song_name + "'-'" + song.song_art_name + "'");
  return true;
}

bool save_art_date(const artist_record& artist) {
  catalogue_writer writer;
  save_art_date(writer, artist);
  return writer.commit().artists == 1;
}

bool save_song_date(const song_record& song) {
  catalogue_writer writer;
  save_song_date(writer, song);
  return writer.commit().songs == 1;
}

bool delete_catalogue() {
  // The catalogue first: a process that opens it in between then starts an
  // empty file instead of meeting the old log. Its log files go along when it
  // is gone, or was never there: a log left beside a new catalogue would be
  // replayed into it. A catalogue that stays (mounted in place, immutable)
  // keeps its log, which may hold committed rows not yet copied into it.
  const platform::removal catalogue = platform::remove_file(catalogue_file);
  if (catalogue == platform::removal::failed) return false;
  delete_catalogue_journals();
  return catalogue == platform::removal::removed;
}

void delete_catalogue_journals() {
  const std::string base = catalogue_file;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    platform::remove_file((base + suffix).c_str());
  }
}

}  // namespace quavelin
