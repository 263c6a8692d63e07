#include "catalogue/catalogue.h"

#include <unistd.h>

#include <string>

#include "console/console_io.h"

namespace quavelin {

connection open_catalogue() {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(catalogue_file, &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  connection db(raw);  // SQLite hands out a handle even when opening fails
  if (rc != SQLITE_OK) throw sqlite_error(sqlite3_errmsg(db.get()));
  sqlite3_busy_timeout(db.get(), 5000);
  // With the write-ahead log a program crash loses nothing at this level, and
  // a commit does not wait for the disk: the crawl commits once per song.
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

void save_art_date(const artist_record& artist) {
  try {
    const connection db = open_catalogue();
    // Taking the write lock up front lets the busy wait cover it; a lock
    // upgraded inside the transaction could fail without waiting.
    execute(db.get(), "BEGIN IMMEDIATE");
    const statement insert = prepare(db.get(), "INSERT INTO art_id(art_name, art_id) VALUES(?, ?)");
    bind_text(insert.get(), 1, artist.art_name);
    bind_text(insert.get(), 2, artist.art_id);
    step_done(insert.get());
    execute(db.get(), "COMMIT");
  } catch (...) {
    // A record that cannot be stored is dropped; closing rolls back.
  }
}

void save_song_date(const song_record& song) {
  try {
    const connection db = open_catalogue();
    execute(db.get(), "BEGIN IMMEDIATE");
    const statement insert = prepare(
        db.get(),
        "INSERT INTO song_id(song_name, song_id, song_art_name, song_art_id) VALUES(?, ?, ?, ?)");
    bind_text(insert.get(), 1, song.song_name);
    bind_text(insert.get(), 2, song.song_id);
    bind_text(insert.get(), 3, song.song_art_name);
    bind_text(insert.get(), 4, song.song_art_id);
    step_done(insert.get());
    print_line("正在存储---'" + song.song_name + "'-'" + song.song_art_name + "'");
    execute(db.get(), "COMMIT");
  } catch (...) {
    // As for artists: the song is dropped without a word.
  }
}

bool delete_catalogue() {
  // The catalogue first: a process that opens it in between then starts an
  // empty file instead of meeting the old log. The log files go whether or not
  // the catalogue was there, since a log left beside a new catalogue would be
  // replayed into it.
  const bool deleted = ::unlink(catalogue_file) == 0;
  const std::string base = catalogue_file;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((base + suffix).c_str());
  return deleted;
}

}  // namespace quavelin
