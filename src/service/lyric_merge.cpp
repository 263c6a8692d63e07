#include "service/lyric_merge.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace quavelin {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits at the front of `text`, at most `most` of them, taken off it.
std::string_view take_digits(std::string_view& text, std::size_t most) {
  std::size_t count = 0;
  while (count < text.size() && count < most && is_digit(text[count])) ++count;
  const std::string_view digits = text.substr(0, count);
  text.remove_prefix(count);
  return digits;
}

std::uint64_t value_of(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char digit : digits) value = value * 10 + static_cast<std::uint64_t>(digit - '0');
  return value;
}

bool take(std::string_view& text, char c) {
  if (!text.starts_with(c)) return false;
  text.remove_prefix(1);
  return true;
}

// The time, in milliseconds, of the time tag at the front of `text`, which
// is taken off it; nothing, and `text` as it was, when no time tag is there.
std::optional<std::uint64_t> take_time_tag(std::string_view& text) {
  std::string_view rest = text;
  if (!take(rest, '[')) return std::nullopt;
  const std::string_view minutes = take_digits(rest, 6);
  if (minutes.empty() || !take(rest, ':')) return std::nullopt;
  const std::string_view seconds = take_digits(rest, 2);
  if (seconds.size() != 2 || value_of(seconds) > 59) return std::nullopt;
  std::uint64_t time = (value_of(minutes) * 60 + value_of(seconds)) * 1000;
  if (take(rest, '.')) {
    const std::string_view fraction = take_digits(rest, 3);
    if (fraction.empty()) return std::nullopt;
    static constexpr std::uint64_t unit[] = {0, 100, 10, 1};
    time += value_of(fraction) * unit[fraction.size()];
  }
  if (!take(rest, ']')) return std::nullopt;
  text = rest;
  return time;
}

// The times of the time tags at the front of `line`, in order, taken off it.
std::vector<std::uint64_t> take_time_tags(std::string_view& line) {
  std::vector<std::uint64_t> times;
  while (const std::optional<std::uint64_t> time = take_time_tag(line)) times.push_back(*time);
  return times;
}

// Calls `each` with each of the text's lines, split at "\n", a "\r" before
// it dropped.
template <class Each>
void for_each_line(std::string_view text, Each each) {
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    each(line);
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

constexpr std::string_view ideographic_space = "\u3000";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view without_white_space(std::string_view text) {
  for (;;) {
    if (!text.empty() && is_blank(text.front())) {
      text.remove_prefix(1);
    } else if (!text.empty() && is_blank(text.back())) {
      text.remove_suffix(1);
    } else if (text.starts_with(ideographic_space)) {
      text.remove_prefix(ideographic_space.size());
    } else if (text.ends_with(ideographic_space)) {
      text.remove_suffix(ideographic_space.size());
    } else {
      return text;
    }
  }
}

// Each time the translation has a line for, and that line's text.
std::map<std::uint64_t, std::string_view> translation_lines(std::string_view translation) {
  std::map<std::uint64_t, std::string_view> lines;
  for_each_line(translation, [&lines](std::string_view line) {
    const std::vector<std::uint64_t> times = take_time_tags(line);
    const std::string_view text = without_white_space(line);
    if (text.empty()) return;
    for (const std::uint64_t time : times) lines.emplace(time, text);
  });
  return lines;
}

}  // namespace

std::string lyrics_with_translation(std::string_view lyrics, std::string_view translation) {
  const std::map<std::uint64_t, std::string_view> translated = translation_lines(translation);
  std::string merged;
  bool first = true;
  bool too_long = false;
  for_each_line(lyrics, [&](std::string_view line) {
    if (too_long) return;
    if (!first) merged.push_back('\n');
    first = false;
    merged.append(line);
    std::string_view text = line;
    const std::optional<std::uint64_t> time = take_time_tag(text);
    if (!time) return;
    while (take_time_tag(text)) {
    }
    const auto found = translated.find(*time);
    if (found == translated.end()) return;
    merged.push_back('\n');
    merged.append(line.substr(0, line.size() - text.size()));
    merged.append(found->second);
    too_long = merged.size() > max_merged_lyrics;
  });
  if (too_long) return std::string(lyrics);
  return merged;
}

}  // namespace quavelin
