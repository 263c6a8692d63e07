#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quavelin::fold_tables {

// A character and where its replacement (NUL-terminated UTF-8) begins in its
// table's text.
struct mapped_char {
  char32_t code;
  std::uint32_t text;
};

// Characters in ascending order, and the text their replacements are in.
struct char_table {
  const mapped_char* chars;
  std::size_t size;
  const char* texts;
};

// Made from ICU when the program is built (tools/fold_tables), one entry per
// character:
extern const char_table compatibility;  // NFKD, where it differs from NFD
extern const char_table simplified;     // Traditional-Simplified
extern const char_table syllable;       // Han-Latin, Latin-ASCII, lower case

inline std::optional<std::string_view> look_up(const char_table& table, char32_t code) {
  const mapped_char* end = table.chars + table.size;
  const mapped_char* found = std::lower_bound(
      table.chars, end, code, [](const mapped_char& entry, char32_t c) { return entry.code < c; });
  if (found == end || found->code != code) return std::nullopt;
  return std::string_view(table.texts + found->text);
}

}  // namespace quavelin::fold_tables
