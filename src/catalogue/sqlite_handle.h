#pragma once
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quavelin {

// A failure reported by SQLite, in SQLite's own words.
struct sqlite_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct sqlite_closer {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct sqlite_finalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

using connection = std::unique_ptr<sqlite3, sqlite_closer>;
using statement = std::unique_ptr<sqlite3_stmt, sqlite_finalizer>;

// Prepares one statement; throws sqlite_error.
statement prepare(sqlite3* db, std::string_view sql);
// Runs SQL text that binds nothing; throws sqlite_error.
void execute(sqlite3* db, const char* sql);
// Binds a text (by copy) to the 1-based parameter; throws sqlite_error.
void bind_text(sqlite3_stmt* stmt, int index, std::string_view value);
// Steps a statement that returns no rows; throws sqlite_error.
void step_done(sqlite3_stmt* stmt);
// The column as a std::string (empty for NULL).
std::string column_text(sqlite3_stmt* stmt, int column);
// An SQL function argument's text (empty for NULL), valid while the call lasts.
std::string_view value_text(sqlite3_value* value);

// A function the connection's SQL may call for as long as this object lives;
// `data` reaches `call` through sqlite3_user_data. Throws sqlite_error.
class sql_function {
 public:
  using body = void (*)(sqlite3_context*, int, sqlite3_value**);
  sql_function(sqlite3* db, const char* name, int arguments, void* data, body call);
  ~sql_function();
  sql_function(const sql_function&) = delete;
  sql_function& operator=(const sql_function&) = delete;

 private:
  sqlite3* db_;
  const char* name_;
  int arguments_;
};

}  // namespace quavelin
