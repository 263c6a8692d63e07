#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quavelin::fold_tables {

// Consecutive characters: the first, how many, and where their numbers begin
// in the table's `entries`.
struct char_run {
  char32_t first;
  std::uint32_t count;
  std::uint32_t entries;
};

// Per character (in runs), the number of its replacement, `no_replacement`
// for a character in a run's gap; per replacement, where it begins
// (NUL-terminated UTF-8) in `texts`.
inline constexpr std::uint16_t no_replacement = 0xFFFF;

struct char_table {
  const char_run* runs;
  std::size_t run_count;
  const std::uint16_t* entries;
  const std::uint32_t* offsets;
  const char* texts;
};

// Made from ICU when the program is built (tools/fold_tables), one entry per
// character:
extern const char_table compatibility;  // NFKD, where it differs from NFD
extern const char_table simplified;     // Traditional-Simplified
extern const char_table syllable;       // Han-Latin, Latin-ASCII, lower case

inline std::optional<std::string_view> look_up(const char_table& table, char32_t code) {
  const char_run* end = table.runs + table.run_count;
  const char_run* after = std::upper_bound(
      table.runs, end, code, [](char32_t c, const char_run& run) { return c < run.first; });
  if (after == table.runs) return std::nullopt;
  const char_run& run = after[-1];
  if (code - run.first >= run.count) return std::nullopt;
  const std::uint16_t number = table.entries[run.entries + (code - run.first)];
  if (number == no_replacement) return std::nullopt;
  return std::string_view(table.texts + table.offsets[number]);
}

}  // namespace quavelin::fold_tables
