#include "service/lyric_merge.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quavelin {
namespace {

struct merge_case {
  std::string label;
  std::string lyrics;
  std::string translation;
  std::string merged;
};

void PrintTo(const merge_case& c, std::ostream* out) { *out << c.label; }

class lyric_merge : public ::testing::TestWithParam<merge_case> {};

TEST_P(lyric_merge, puts_each_translated_line_under_its_own) {
  const merge_case& c = GetParam();
  EXPECT_EQ(lyrics_with_translation(c.lyrics, c.translation), c.merged);
}

INSTANTIATE_TEST_SUITE_P(
    cases, lyric_merge,
    ::testing::Values(
        merge_case{"pairs", "[00:12.34]一\n[00:15.67]二\n", "[00:12.34]one\n[00:15.67]two\n",
                   "[00:12.34]一\n[00:12.34]one\n[00:15.67]二\n[00:15.67]two\n"},
        // One time in milliseconds, however it is written: the original's
        // tags are kept as written.
        merge_case{"other_precision",
                   "[00:12.34]一\n[00:13]二\n[00:14.5]三\n[1:02.003]四\n[00:16.340]五",
                   "[00:12.340]one\n[00:13.000]two\n[00:14.50]three\n[01:02.003]four\n[00:16.34]"
                   "five",
                   "[00:12.34]一\n[00:12.34]one\n[00:13]二\n[00:13]two\n[00:14.5]三\n[00:14.5]"
                   "three\n[1:02.003]四\n[1:02.003]four\n[00:16.340]五\n[00:16.340]five"},
        // The first tag's time finds the translation; the pair keeps every tag.
        merge_case{"two_tags", "[00:10.00][01:20.00]副歌\n[00:30.00][00:40.00]桥段\n",
                   "[00:10.00]chorus\n[00:40.00]bridge\n",
                   "[00:10.00][01:20.00]副歌\n[00:10.00][01:20.00]chorus\n[00:30.00][00:40.00]"
                   "桥段\n"},
        merge_case{"translation_with_two_tags", "[00:10.00]副歌\n[01:20.00]副歌\n",
                   "[00:10.00][01:20.00]chorus\n",
                   "[00:10.00]副歌\n[00:10.00]chorus\n[01:20.00]副歌\n[01:20.00]chorus\n"},
        merge_case{"time_the_original_lacks", "[00:12.34]一\n",
                   "[00:05.00]before\n[00:12.35]almost\n", "[00:12.34]一\n"},
        // Lines without text are no translation: a later one of the time counts.
        merge_case{"empty_translation_lines", "[00:12.34]一\n[00:15.67]二\n[00:20.00]三\n",
                   "[00:12.34]\n[00:12.34]one\n[00:15.67]   \t\n[00:20.00]\u3000\n\n",
                   "[00:12.34]一\n[00:12.34]one\n[00:15.67]二\n[00:20.00]三\n"},
        merge_case{"first_of_one_time", "[00:12.34]一\n", "[00:12.34]one\n[00:12.340]uno\n",
                   "[00:12.34]一\n[00:12.34]one\n"},
        merge_case{"trimmed", "[00:12.34] 一 \n", "[00:12.34] \u3000 one\t \r\n",
                   "[00:12.34] 一 \n[00:12.34]one\n"},
        merge_case{"crlf", "[00:12.34]一\r\n[00:15.67]二\r\n\r\n", "[00:12.34]one\r\n",
                   "[00:12.34]一\n[00:12.34]one\n[00:15.67]二\n\n"},
        // Only the "\r" before "\n" goes; one elsewhere is text.
        merge_case{"lone_cr", "[00:01]a\rb\r\r\n", "[00:01]c\rd", "[00:01]a\rb\r\n[00:01]c\rd\n"},
        merge_case{"metadata_lines",
                   "[ar:歌手]\n[ti:歌名]\n[offset:500]\n[00:00.00] 作词 : 某人\n[00:12.34]一",
                   "[by:译者]\n[offset:-200]\n[00:12.34]one",
                   "[ar:歌手]\n[ti:歌名]\n[offset:500]\n[00:00.00] 作词 : 某人\n[00:12.34]一\n[00:"
                   "12.34]one"},
        // A line without its own text still gets its time's translation.
        merge_case{"interlude", "[00:20.00]\n", "[00:20.00]（间奏）\n",
                   "[00:20.00]\n[00:20.00]（间奏）\n"},
        merge_case{"long_song", "[75:00.00]终\n[999999:59.999]x\n",
                   "[75:00.000]end\n[999999:59.999]y\n",
                   "[75:00.00]终\n[75:00.00]end\n[999999:59.999]x\n[999999:59.999]y\n"},
        // Brackets of other forms are no time tags, on either side.
        merge_case{"odd_forms",
                   "[00:12:34]a\n[00:60.00]b\n[00:1.00]c\n[00:12.3456]d\n[1234567:00]e\n "
                   "[00:13.00]f\n[00:14.]g\n[-1:00]h\n[00:15.00 ]i\n",
                   "[00:12:34]A\n[00:60.00]B\n[00:01.00]C\n[00:12.3456]D\n[1234567:00]E\n[00:13."
                   "00]F\n[00:14.]G\n[-1:00]H\n[00:15.00 ]I\n",
                   "[00:12:34]a\n[00:60.00]b\n[00:1.00]c\n[00:12.3456]d\n[1234567:00]e\n "
                   "[00:13.00]f\n[00:14.]g\n[-1:00]h\n[00:15.00 ]i\n"},
        merge_case{"text_after_a_bad_tag", "[00:12.34][ar:x]一\n", "[00:12.34][00:99]one\n",
                   "[00:12.34][ar:x]一\n[00:12.34][00:99]one\n"},
        // Nothing of the translation matches: the lyrics, line by line.
        merge_case{"nothing_matches", "[ar:歌手]\r\n[00:01.00]a\r\n", "只有文字，没有时间",
                   "[ar:歌手]\n[00:01.00]a\n"}),
    [](const auto& info) { return info.param.label; });

// One time given to many lines, each with a long translation, would make the
// text far larger than the answer: the lyrics stay as they came.
TEST(lyric_merge_bound, keeps_the_lyrics_alone_past_it) {
  std::string lyrics;
  while (lyrics.size() < 512 * 1024) lyrics += "[00:01]x\r\n";
  const std::string translation = "[00:01]" + std::string(128, 'y');
  EXPECT_EQ(lyrics_with_translation(lyrics, translation), lyrics);

  const std::string fits = lyrics.substr(0, 10 * 1024);
  EXPECT_LT(lyrics_with_translation(fits, translation).size(), max_merged_lyrics);
  EXPECT_NE(lyrics_with_translation(fits, translation), fits);
}

}  // namespace
}  // namespace quavelin
