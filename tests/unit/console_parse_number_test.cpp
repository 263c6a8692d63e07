#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "console/console_io.h"

namespace quavelin {
namespace {

struct number_case {
  std::string line;
  std::optional<std::int64_t> expected;
};

// Shows the line's bytes, so that a failing case names itself.
void PrintTo(const number_case& c, std::ostream* os) { *os << ::testing::PrintToString(c.line); }

class ParseNumber : public ::testing::TestWithParam<number_case> {};

TEST_P(ParseNumber, ReadsTheWholeLineAsOneInteger) {
  EXPECT_EQ(parse_number(GetParam().line), GetParam().expected);
}

constexpr auto none = std::nullopt;
constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseNumber,
    ::testing::Values(
        number_case{"3", 3}, number_case{"0", 0}, number_case{"007", 7}, number_case{" 2 ", 2},
        number_case{"\t2\r", 2}, number_case{"+2", 2}, number_case{"-1", -1},
        // Other decimal digits: full-width, Arabic-Indic, Devanagari, mixed.
        number_case{"２", 2}, number_case{"١٢", 12}, number_case{"४२", 42}, number_case{"1２", 12},
        // Unicode white space: ideographic space, no-break space, next line.
        number_case{"\u3000２\u3000", 2}, number_case{"\u00a02\u00a0", 2},
        number_case{"\u00852", 2},
        // The ends of the range, and one past them.
        number_case{"9223372036854775807", max}, number_case{"-9223372036854775808", min},
        number_case{"9223372036854775808", none}, number_case{"-9223372036854775809", none},
        number_case{"１０００００００００００００００００００００", none},
        // No number.
        number_case{"", none}, number_case{"   ", none}, number_case{"\u3000", none},
        number_case{"2a", none}, number_case{"a2", none}, number_case{"二", none},
        number_case{"2 3", none}, number_case{"- 2", none}, number_case{"+-2", none},
        number_case{"+", none}, number_case{"-", none}, number_case{"1.0", none},
        number_case{"0x10", none}, number_case{"²", none}, number_case{"Ⅱ", none},
        // Only the ASCII signs are signs.
        number_case{"＋２", none}, number_case{"－１", none},
        // Zero-width space and byte order mark are not white space.
        number_case{"\u200b2", none}, number_case{"\ufeff2", none},
        // Bytes that are not UTF-8, and NUL.
        number_case{"\xff"
                    "2",
                    none},
        number_case{"2\xc3", none},
        number_case{"\xed\xa0\x80"
                    "2",
                    none},
        number_case{std::string("2\0", 2), none}, number_case{std::string("\0", 1), none}));

}  // namespace
}  // namespace quavelin
