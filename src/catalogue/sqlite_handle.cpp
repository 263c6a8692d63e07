/*
 * Wraps SQLite's C calls so that a failed preparation, execution, bind, step or registration
 * becomes a thrown sqlite_error. Callers prepare a statement, bind its parameters, step it and
 * read columns; the returned handle finalizes it. Failures found through a statement are reported
 * from the connection that owns it. sql_function ties a callback's registration to an object's
 * lifetime.
 */
#include "catalogue/sqlite_handle.h"

namespace quavelin {
namespace {

// SQLite keeps the message of the latest call on the connection, so this must run before another
// call replaces it. The exception takes its own copy.
[[noreturn]] void fail(sqlite3* db) { throw sqlite_error(sqlite3_errmsg(db)); }

}  // namespace

// Compiles just the first statement in the text, as the tail pointer is null. Text holding only
// white space or comments succeeds and gives an empty handle.
statement prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    fail(db);
  }
  return statement(raw);
}

void execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
}

void bind_text(sqlite3_stmt* stmt, int index, std::string_view value) {
  // An empty view may have no data pointer, which SQLite would bind as NULL.
  const char* data = value.data() != nullptr ? value.data() : "";
  if (sqlite3_bind_text64(stmt, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    fail(sqlite3_db_handle(stmt));
  }
}

// Steps once and does not reset, so a caller must reset the statement before binding to it again.
// A returned row is accepted and left unread.
void step_done(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail(sqlite3_db_handle(stmt));
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  // The text is fetched before its length, because fetching may convert the value to UTF-8 and
  // change the byte count. The explicit length also keeps embedded NUL bytes.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// The view points into SQLite's own buffer, so text needed after the call must be copied.
std::string_view value_text(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// The name pointer is stored, not copied, and must stay valid until destruction. SQLITE_DIRECTONLY
// bars the function from views, triggers and other schema expressions.
sql_function::sql_function(sqlite3* db, const char* name, int arguments, void* data, body call)
    : db_(db), name_(name), arguments_(arguments) {
  if (sqlite3_create_function_v2(db, name, arguments, SQLITE_UTF8 | SQLITE_DIRECTONLY, data, call,
                                 nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(db);
  }
}

// Null callbacks remove the function. Name, argument count and encoding must match the
// registration, and the connection must still be open.
sql_function::~sql_function() {
  sqlite3_create_function_v2(db_, name_, arguments_, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quavelin
