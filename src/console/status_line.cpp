#include "console/status_line.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "console/console_io.h"
#include "platform/console.h"

namespace quavelin {
namespace {

constexpr std::string_view erase_to_line_end = "\x1b[K";
constexpr std::string_view erase_line = "\r\x1b[K";
constexpr std::string_view cut_mark = "...";
// A name is cut no shorter than this; below it, other parts give way first.
constexpr std::size_t shortest_name = 7;
constexpr std::uint64_t mebibyte = 1024 * 1024;

// The status line on the screen, when one is there: how the terminal wraps
// it when it narrows depends on its characters, not only on its width.
std::optional<std::string> shown_line;

std::size_t code_point_columns(UChar32 c) {
  if (c < 0) return 1;  // a byte that is not UTF-8: shown as one replacement sign
  const int width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) return 2;
  const int type = u_charType(c);
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) return 0;
  // Format characters (joiners, direction marks) take no room; the soft
  // hyphen is the one that terminals draw.
  if (type == U_FORMAT_CHAR && c != 0x00AD) return 0;
  // Hangul medial vowels and final consonants join the syllable before them.
  if (c >= 0x1160 && c <= 0x11FF) return 0;
  return 1;
}

// Calls visit(bytes of one code point, its columns) for each code point.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  const auto length = static_cast<std::int32_t>(
      std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (!visit(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)),
               code_point_columns(c))) {
      return;
    }
  }
}

// The name as the status line may show it: no control character, and no tab,
// whose width depends on where it falls.
std::string shown_name(std::string_view name) {
  std::string shown = printable(name);
  std::replace(shown.begin(), shown.end(), '\t', ' ');
  return shown;
}

// The longest beginning of `text` that fits `columns`, then the cut mark.
std::string cut_to(std::string_view text, std::size_t columns) {
  std::string cut;
  std::size_t used = 0;
  const std::size_t room = columns - cut_mark.size();
  for_each_code_point(text, [&](std::string_view bytes, std::size_t width) {
    if (used + width > room) return false;
    used += width;
    cut.append(bytes);
    return true;
  });
  cut.append(cut_mark);
  return cut;
}

// "1.2" for 1.2 MiB, rounded down, so that a part never shows as the whole.
std::string mebibytes(std::uint64_t bytes) {
  const std::uint64_t tenths = bytes / mebibyte * 10 + bytes % mebibyte * 10 / mebibyte;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string size_part(const transfer_status& status) {
  if (!status.length) return mebibytes(status.received) + " MiB";
  return mebibytes(status.received) + "/" + mebibytes(*status.length) + " MiB";
}

std::string percent_part(std::uint64_t received, std::uint64_t length) {
  if (length == 0 || received >= length) return "100%";
  const double share =
      std::floor(static_cast<double>(received) * 100.0 / static_cast<double>(length));
  return std::to_string(std::min(static_cast<int>(share), 99)) + "%";
}

std::string speed_part(std::uint64_t bytes_per_second) {
  const std::uint64_t kib = bytes_per_second / 1024;
  if (kib < 1024) return std::to_string(kib) + " KiB/s";
  return mebibytes(bytes_per_second) + " MiB/s";
}

// One way of laying the line out: which parts it keeps.
struct layout {
  bool position;
  bool name;
  bool size;
  bool speed;
};

}  // namespace

std::size_t display_columns(std::string_view text) {
  std::size_t columns = 0;
  for_each_code_point(text, [&](std::string_view, std::size_t width) {
    columns += width;
    return true;
  });
  return columns;
}

std::string status_text(const transfer_status& status, std::size_t columns) {
  if (columns <= 1) return {};
  const std::size_t room = columns - 1;
  const std::string name = shown_name(status.name);
  const std::size_t name_columns = display_columns(name);
  std::string position;
  if (status.position) {
    // Built up piece by piece: MinGW's GCC 12 sees a false overlap in
    // "[" + std::to_string(...) and warns of it.
    position.append("[").append(std::to_string(status.position->index));
    position.append("/").append(std::to_string(status.position->count)).append("]");
  }
  const std::string size = size_part(status);
  // The figure kept to the last: the percentage, or the byte count when the
  // length is unknown.
  const std::string percent =
      status.length ? percent_part(status.received, *status.length) : std::string();
  const std::string speed = speed_part(status.bytes_per_second);

  constexpr layout layouts[] = {{true, true, true, true},
                                {true, true, true, false},
                                {true, true, false, false},
                                {false, true, false, false},
                                {false, false, false, false}};
  for (const layout& parts : layouts) {
    std::vector<std::string_view> figures;
    if (parts.size || !status.length) figures.push_back(size);
    if (status.length) figures.push_back(percent);
    if (parts.speed) figures.push_back(speed);
    std::string tail;
    for (const std::string_view figure : figures) {
      if (!tail.empty()) tail.append("  ");
      tail.append(figure);
    }
    std::string head = parts.position && status.position ? position + " " : std::string();
    if (!parts.name) {
      head.append(tail);
      if (head.size() <= room) return head;
      continue;
    }
    const std::size_t fixed = head.size() + 2 + tail.size();
    if (fixed > room) continue;
    const std::size_t name_room = room - fixed;
    if (name_room < std::min(name_columns, shortest_name)) continue;
    head.append(name_columns <= name_room ? name : cut_to(name, name_room));
    head.append("  ");
    head.append(tail);
    return head;
  }
  return {};
}

std::string batch_status_text(const batch_status& status, std::size_t columns) {
  if (columns <= 1) return {};
  const std::size_t room = columns - 1;
  std::string share = std::to_string(status.ended);
  share.append("/").append(std::to_string(status.count));
  const std::string worded = "已处理 " + share;
  const std::string size = mebibytes(status.received) + " MiB";
  const std::string speed = speed_part(status.bytes_per_second);
  for (const std::string& text :
       {worded + "  " + size + "  " + speed, worded + "  " + size, worded, share}) {
    if (display_columns(text) <= room) return text;
  }
  return {};
}

std::size_t rows_above_cursor(std::string_view text, std::size_t columns) {
  if (columns == 0) return 0;
  std::size_t rows = 0;
  std::size_t used = 0;  // columns taken on the cursor's row
  const auto place = [&](std::size_t width) {
    if (width == 0) return;  // joins the character before it
    if (used > 0 && used + width > columns) {
      ++rows;
      used = 0;
    }
    used += width;
  };
  for_each_code_point(text, [&](std::string_view, std::size_t width) {
    place(width);
    return true;
  });
  place(1);
  return rows;
}

std::string wrapped_status_erasure(std::string_view drawn, std::size_t terminal_columns) {
  const std::size_t rows = rows_above_cursor(drawn, terminal_columns);
  if (rows == 0) return {};
  // A terminal that has just written its last column may keep the cursor
  // there until the next character comes, or move it to the next row; the
  // space settles it on the row after the last full one either way.
  return " \r\x1b[" + std::to_string(rows) + "A\x1b[J";
}

void draw_status_line(std::string_view text) {
  std::string line;
  if (shown_line) line = wrapped_status_erasure(*shown_line, platform::terminal_columns());
  line.push_back('\r');
  line.append(text);
  line.append(erase_to_line_end);
  platform::write_output(line);
  shown_line = std::string(text);
}

void erase_status_line() {
  if (shown_line) platform::write_output(take_status_line());
}

std::string take_status_line() {
  if (!shown_line) return {};
  std::string erasure = wrapped_status_erasure(*shown_line, platform::terminal_columns());
  shown_line.reset();
  if (erasure.empty()) return std::string(erase_line);
  return erasure;
}

}  // namespace quavelin
