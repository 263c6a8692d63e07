#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "service/detail_answer.h"

namespace quavelin {

// Whether the file (not the connection's temporary database) holds the table.
bool has_table(sqlite3* db, const char* name);

// The numbered list of one search: a table of the connection's own temporary
// database, which no other connection sees and the file never holds, so that
// two searches at once each keep their own. A table `temp` left in the file
// by an older version is dropped first (if that fails, the file locked beyond
// the wait, the next search tries again). The list goes with the connection
// however the search ends; it is dropped when the search is done with it.
class scratch_table {
 public:
  explicit scratch_table(sqlite3* db);
  ~scratch_table();
  scratch_table(const scratch_table&) = delete;
  scratch_table& operator=(const scratch_table&) = delete;

 private:
  sqlite3* db_;
};

// What a list's own answers said of its songs' albums, by song id: such a
// song is not asked for its details again.
using known_details = std::map<std::string, song_details, std::less<>>;

// The list in the scratch table, `count` songs, whichever source filled it:
// prints "共找到{count}首：" and the numbered lines, reads the selection, and
// downloads the song chosen or all of them, then pauses; a selection outside
// the list cancels.
void list_and_download(sqlite3* db, std::int64_t count, const known_details& known = {});

// A search that lists nothing says so and pauses.
void say_nothing_found();

}  // namespace quavelin
