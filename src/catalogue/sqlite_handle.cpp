#include "catalogue/sqlite_handle.h"

namespace quavelin {
namespace {

[[noreturn]] void fail(sqlite3* db) { throw sqlite_error(db); }

failure_kind kind_of(int primary) {
  switch (primary) {
    case SQLITE_CORRUPT:
      return failure_kind::catalogue_corrupt;
    case SQLITE_NOTADB:
      return failure_kind::not_a_catalogue;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      return failure_kind::catalogue_busy;
    case SQLITE_CANTOPEN:
      return failure_kind::catalogue_cannot_open;
    case SQLITE_FULL:
      return failure_kind::disk_full;
    case SQLITE_READONLY:
      return failure_kind::no_write_permission;
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return failure_kind::no_permission;
    case SQLITE_IOERR:
      return failure_kind::disk_io;
    case SQLITE_NOMEM:
      return failure_kind::out_of_memory;
    case SQLITE_TOOBIG:
    case SQLITE_NOLFS:
      return failure_kind::file_too_large;
    case SQLITE_ERROR:  // a table or column missing or not as this program made it
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_CONSTRAINT:
      return failure_kind::catalogue_unrecognised;
    default:
      return failure_kind::unknown;
  }
}

}  // namespace

failure_reason sqlite_failure(int code) {
  const failure_kind kind = kind_of(code & 0xff);
  if (kind == failure_kind::unknown) return {.source = code_source::sqlite, .code = code};
  return {.kind = kind};
}

sqlite_error::sqlite_error(sqlite3* db) : failure(sqlite_failure(sqlite3_extended_errcode(db))) {}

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

void step_done(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail(sqlite3_db_handle(stmt));
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

std::string_view value_text(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

sql_function::sql_function(sqlite3* db, const char* name, int arguments, void* data, body call)
    : db_(db), name_(name), arguments_(arguments) {
  if (sqlite3_create_function_v2(db, name, arguments, SQLITE_UTF8 | SQLITE_DIRECTONLY, data, call,
                                 nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(db);
  }
}

sql_function::~sql_function() {
  sqlite3_create_function_v2(db_, name_, arguments_, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quavelin
