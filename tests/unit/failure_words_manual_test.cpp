// The manual pages' tables of reasons hold the words of every kind of failure
// the code tells apart, and nothing else: a new kind without a row, a row left
// behind by a kind that went or changed, or a row in one language only fails.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/failure_words.h"

namespace quavelin {
namespace {

// What goes with a failure, as the test gives it. A manual page writes the
// same as a placeholder; the scheme, the artist's id and the answer's code are
// all the reason's text, and 0xNNNNNNNN is the code in hexadecimal.
const failure_reason met{.host = "music.163.com",
                         .status = 302,
                         .bytes = 1000,
                         .expected = 65536,
                         .text = "x7",
                         .detail = "服务器返回 HTTP 404",
                         .code = 1000};
const std::vector<std::pair<std::string, std::string>> placeholders{
    {"{host}", "music.163.com"},
    {"{status}", "302"},
    {"{n}", "1000"},
    {"{m}", "65536"},
    {"{scheme}", "x7"},
    {"{id}", "x7"},
    {"{code}", "x7"},
    {"{reason}", "服务器返回 HTTP 404"},
    {"0xNNNNNNNN", "0x000003E8"}};

const std::string unknown_words = "未知错误";

failure_reason of_kind(failure_kind kind) {
  failure_reason reason = met;
  reason.kind = kind;
  return reason;
}

// The kinds are numbered from 0 (unknown) without a gap, and each has its
// case in the table; a number past the last kind has none, so its words are
// those of an unknown failure from no source. Code sources likewise.
std::vector<failure_kind> every_known_kind() {
  std::vector<failure_kind> kinds;
  for (int i = 1; i < 100'000; ++i) {
    const auto kind = static_cast<failure_kind>(i);
    if (failure_words(of_kind(kind)) == unknown_words) return kinds;
    kinds.push_back(kind);
  }
  ADD_FAILURE() << "no end to the failure kinds";
  return kinds;
}

std::vector<code_source> every_code_source() {
  std::vector<code_source> sources{code_source::none};
  for (int i = 1; i < 1'000; ++i) {
    failure_reason reason = of_kind(failure_kind::unknown);
    reason.source = static_cast<code_source>(i);
    if (failure_words(reason) == unknown_words) return sources;
    sources.push_back(reason.source);
  }
  ADD_FAILURE() << "no end to the code sources";
  return sources;
}

// The words the code says: every kind with all that goes with it, every kind
// again without what may be missing (no announced length, no scheme), and an
// unknown failure from each source.
std::set<std::string> words_of_the_code() {
  std::set<std::string> words;
  for (const failure_kind kind : every_known_kind()) {
    failure_reason bare = of_kind(kind);
    bare.expected.reset();
    bare.text.clear();
    words.insert(failure_words(of_kind(kind)));
    words.insert(failure_words(bare));
  }
  for (const code_source source : every_code_source()) {
    failure_reason reason = of_kind(failure_kind::unknown);
    reason.source = source;
    words.insert(failure_words(reason));
  }
  return words;
}

// A row as the user reads it: groff's escapes for '-' and '\' undone, the
// placeholders given the test's values.
std::string row_words(std::string row, std::string& fault) {
  if (row.size() >= 2 && row.front() == '"' && row.back() == '"')
    row = row.substr(1, row.size() - 2);
  std::string plain;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] != '\\') {
      plain.push_back(row[i]);
    } else if (i + 1 < row.size() && row[i + 1] == '-') {
      plain.push_back('-');
      ++i;
    } else if (i + 1 < row.size() && row[i + 1] == 'e') {
      plain.push_back('\\');
      ++i;
    } else {
      fault = "an escape the test does not read: " + row;
    }
  }
  for (const auto& [placeholder, value] : placeholders) {
    for (std::size_t at = plain.find(placeholder); at != std::string::npos;
         at = plain.find(placeholder, at + value.size())) {
      plain.replace(at, placeholder.size(), value);
    }
  }
  return plain;
}

struct manual_table {
  std::vector<std::string> rows;  // as the user reads them, in the page's order
  std::string fault;              // what kept the table from being read
};

// The table lies between the comment lines "failure words:" and "end of
// failure words"; each of its rows is a line ".B words".
manual_table table_of(const std::string& page) {
  manual_table table;
  std::ifstream in(std::string(QUAVELIN_MANUAL_PAGES) + "/" + page, std::ios::binary);
  if (!in) {
    table.fault = "cannot read " + page;
    return table;
  }
  enum { before, inside, after } where = before;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".\\\" failure words:")) {
      where = inside;
    } else if (line.starts_with(".\\\" end of failure words")) {
      where = after;
    } else if (where == inside && line.starts_with(".B ")) {
      table.rows.push_back(row_words(line.substr(3), table.fault));
    }
  }
  if (where != after) table.fault = page + " has no whole table of failure words";
  return table;
}

class failure_words_manual : public ::testing::TestWithParam<std::string> {};

TEST_P(failure_words_manual, has_a_row_for_every_kind_and_none_the_code_lacks) {
  const manual_table table = table_of(GetParam());
  ASSERT_EQ(table.fault, "");
  const std::set<std::string> rows(table.rows.begin(), table.rows.end());
  for (const failure_kind kind : every_known_kind()) {
    EXPECT_TRUE(rows.contains(failure_words(of_kind(kind))))
        << "no row for failure_kind " << static_cast<int>(kind) << ", whose words are "
        << failure_words(of_kind(kind));
  }
  for (const code_source source : every_code_source()) {
    failure_reason reason = of_kind(failure_kind::unknown);
    reason.source = source;
    EXPECT_TRUE(rows.contains(failure_words(reason)))
        << "no row for an unknown failure whose words are " << failure_words(reason);
  }
  const std::set<std::string> said = words_of_the_code();
  for (const std::string& row : table.rows) {
    EXPECT_TRUE(said.contains(row)) << "a row that no kind's words are: " << row;
  }
  EXPECT_EQ(rows.size(), table.rows.size()) << "a row written twice";
}

INSTANTIATE_TEST_SUITE_P(pages, failure_words_manual,
                         ::testing::Values("quavelin.1.in", "quavelin.zh_CN.1.in"),
                         [](const auto& info) {
                           return info.param.find("zh_CN") == std::string::npos ? "english"
                                                                                : "chinese";
                         });

TEST(failure_words_manuals, rows_are_the_same_in_both_languages) {
  const manual_table english = table_of("quavelin.1.in");
  const manual_table chinese = table_of("quavelin.zh_CN.1.in");
  ASSERT_EQ(english.fault, "");
  ASSERT_EQ(chinese.fault, "");
  EXPECT_EQ(english.rows, chinese.rows);
}

}  // namespace
}  // namespace quavelin
