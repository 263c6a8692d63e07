#include "console/console_io.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/status_line.h"
#include "platform/console.h"
#include "text/control_characters.h"

namespace quavelin {
namespace {

// The line's code points; nothing when it is not valid UTF-8.
std::optional<std::vector<UChar32>> code_points(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  const auto length = static_cast<std::int32_t>(text.size());
  std::vector<UChar32> points;
  points.reserve(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return std::nullopt;
    points.push_back(c);
  }
  return points;
}

}  // namespace

std::string printable(std::string_view text) { return controls_replaced(text, "_", "\t"); }

void print_line(std::string_view text) {
  // A status line on the screen gives way to the line, in the same write.
  std::string line(take_status_line());
  line.append(printable(text));
  line.push_back('\n');
  platform::write_output(line);
}

std::string prompt_line(std::string_view prompt) {
  platform::write_output(prompt);
  auto line = platform::read_input_line();
  if (!line) throw end_of_input();
  return std::move(*line);
}

std::optional<std::int64_t> parse_number(std::string_view line) {
  const auto points = code_points(line);
  if (!points) return std::nullopt;
  auto first = points->begin();
  auto last = points->end();
  while (first != last && u_isUWhiteSpace(*first)) ++first;
  while (last != first && u_isUWhiteSpace(*(last - 1))) --last;
  bool negative = false;
  if (first != last && (*first == '+' || *first == '-')) {
    negative = *first == '-';
    ++first;
  }
  if (first == last) return std::nullopt;
  // The most negative value has no positive counterpart; gather the magnitude
  // unsigned so that both ends of the range fit.
  const std::uint64_t limit = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + negative;
  std::uint64_t magnitude = 0;
  for (; first != last; ++first) {
    if (u_charType(*first) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(u_charDigitValue(*first));
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

void pause_for_key() {
  // At the end of input the menu prints the line end as it ends the program.
  if (!platform::wait_for_key()) throw end_of_input();
}

}  // namespace quavelin
