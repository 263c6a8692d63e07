#pragma once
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

// Every operation on the catalogue opens its own connection through this and
// closes it when done. Creates an empty file when none exists; waits up to
// 5 seconds for another connection's lock. Throws sqlite_error.
connection open_catalogue();

// Creates the artist and song tables and prints the creation message; throws
// sqlite_error (and prints nothing) when they cannot be created.
void createDB();

// Store one record each in its own short transaction. They never fail: a
// record that cannot be stored is dropped without a word.
void save_art_date(const artist_record& artist);
void save_song_date(const song_record& song);

// Deletes the catalogue file together with its journal files. True when the
// catalogue file itself was deleted.
bool delete_catalogue();

}  // namespace quavelin
