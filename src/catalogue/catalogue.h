#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "catalogue/sqlite_handle.h"

namespace quavelin {

// The catalogue file, relative to the working directory of the moment.
inline constexpr const char* catalogue_file = "163.db";

struct artist_record {
  std::string art_name;
  std::string art_id;
};

struct song_record {
  std::string song_name;
  std::string song_id;
  std::string song_art_name;
  std::string song_art_id;
};

// Records that ended up in the catalogue, and records that could not be
// stored (artists and songs together).
struct store_counts {
  std::uint64_t artists = 0;
  std::uint64_t songs = 0;
  std::uint64_t lost = 0;

  store_counts& operator+=(const store_counts& more) {
    artists += more.artists;
    songs += more.songs;
    lost += more.lost;
    return *this;
  }
  bool operator==(const store_counts&) const = default;
};

// Opens a connection to the catalogue. Creates an empty file when none
// exists; waits up to 5 seconds for another connection's lock. Throws
// sqlite_error.
connection open_catalogue();
// The same for reading only: makes no file and writes nothing.
connection open_catalogue_to_read();

// Creates the artist and song tables and prints the creation message; throws
// sqlite_error (and prints nothing) when they cannot be created.
void createDB();

// One writer's connection to the catalogue and its open transaction. Records
// go in one by one and become stored together at the next commit; the writer
// counts what was stored and what was lost, and hands every commit's counts to
// on_commit. Nothing it does throws: a record that cannot be stored is counted
// as lost and the writer goes on with the next one.
class catalogue_writer {
 public:
  using commit_callback = std::function<void(const store_counts&)>;

  explicit catalogue_writer(commit_callback on_commit = {});
  ~catalogue_writer();  // commits what is pending
  catalogue_writer(const catalogue_writer&) = delete;
  catalogue_writer& operator=(const catalogue_writer&) = delete;

  // Insert one row inside the current transaction, begun when needed. False
  // when the row could not be inserted.
  bool insert(const artist_record& artist) noexcept;
  bool insert(const song_record& song) noexcept;

  // Ends the current transaction. The records inserted since the last commit
  // count as stored, or as lost when the commit fails; records whose insert
  // failed count as lost. Returns those counts.
  store_counts commit() noexcept;

  // Everything counted by the commits so far.
  const store_counts& totals() const { return totals_; }

 private:
  bool begin() noexcept;
  template <typename Bind>
  bool insert_row(statement& insert, const char* sql, std::uint64_t& inserted,
                  const Bind& bind) noexcept;
  void drop_pending() noexcept;

  commit_callback on_commit_;
  connection db_;
  statement insert_artist_;  // statements go before their connection
  statement insert_song_;
  store_counts pending_;  // inserted, not yet committed (lost stays 0)
  store_counts settled_;  // stored or lost since the last commit
  store_counts totals_;
};

// Commits the writer's records when it goes out of scope, however the scope
// is left.
class commit_on_exit {
 public:
  explicit commit_on_exit(catalogue_writer& writer) : writer_(writer) {}
  ~commit_on_exit() { writer_.commit(); }
  commit_on_exit(const commit_on_exit&) = delete;
  commit_on_exit& operator=(const commit_on_exit&) = delete;

 private:
  catalogue_writer& writer_;
};

// Store one record through the writer. The song's storing line is printed once
// its row is inserted, before the commit. True when the row was inserted.
bool save_art_date(catalogue_writer& writer, const artist_record& artist);
bool save_song_date(catalogue_writer& writer, const song_record& song);

// The same for one record on a connection and in a transaction of its own.
// True when the record was stored.
bool save_art_date(const artist_record& artist);
bool save_song_date(const song_record& song);

// Deletes the catalogue file and then its journal files; a journal stays when
// the catalogue file stays, since it may hold committed rows of it. True when
// the catalogue file itself was deleted.
bool delete_catalogue();
// Deletes the catalogue's journal files, which a catalogue made anew in their
// place would otherwise read as its own.
void delete_catalogue_journals();

}  // namespace quavelin
