#include "search/folded_match.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quavelin {
namespace {

struct folded_case {
  std::string label;
  std::string art_text;
  std::string song_text;
  std::string art_name;
  std::string song_name;
  bool matched;
};

void PrintTo(const folded_case& c, std::ostream* out) { *out << c.label; }

class folded_match_rule : public ::testing::TestWithParam<folded_case> {};

TEST_P(folded_match_rule, matches_both_texts_folded_or_as_pinyin) {
  const folded_case& c = GetParam();
  const bool matched = name_matches(make_search_text(c.art_text), c.art_name) &&
                       name_matches(make_search_text(c.song_text), c.song_name);
  EXPECT_EQ(matched, c.matched);
}

INSTANTIATE_TEST_SUITE_P(
    cases, folded_match_rule,
    ::testing::Values(
        // Traditional texts find simplified names, and the reverse.
        folded_case{"traditional_text", "陳奕迅", "愛情轉移", "陈奕迅", "爱情转移", true},
        folded_case{"simplified_text", "周杰伦", "发如雪", "周杰倫", "髮如雪", true},
        folded_case{"traditional_other_song", "周杰倫", "愛情轉移", "周杰伦", "晴天", false},
        // Full-width and upper-case Latin, in texts and in names; NFKC composes
        // a half-width voiced mark, and case folding is the full one.
        folded_case{"full_width_text", "ｊａｙ", "ＨＥＬＬＯ", "Jay Chou", "say hello", true},
        folded_case{"full_width_name", "JAY", "", "ＪＡＹ", "x", true},
        folded_case{"half_width_kana", "", "ｶﾞｲ", "", "ガイド", true},
        folded_case{"full_case_folding", "", "STRASSE", "", "Straße", true},
        // Pinyin: whole syllables with or without spaces and capitals, and apostrophes.
        folded_case{"pinyin", "zhoujielun", "qingtian", "周杰伦", "晴天", true},
        folded_case{"pinyin_spaces_capitals", "Zhou Jie Lun", "QING TIAN", "周杰伦", "晴天", true},
        folded_case{"pinyin_apostrophe", "", "xi'an", "", "西安事变", true},
        folded_case{"pinyin_full_width", "ＺＨＯＵ", "", "周杰倫", "x", true},
        folded_case{"pinyin_part", "jielun", "", "周杰伦", "x", true},
        folded_case{"pinyin_of_traditional_name", "chenyixun", "", "陳奕迅", "x", true},
        folded_case{"pinyin_wrong", "wanglihong", "", "周杰伦", "x", false},
        // Initials, also beside the Latin letters of a name, and mixed with syllables.
        folded_case{"initials", "zjl", "qt", "周杰伦", "晴天", true},
        folded_case{"initials_with_latin", "jayz", "", "Jay周", "x", true},
        folded_case{"initials_and_syllables", "zhoujl", "", "周杰伦", "x", true},
        // A Chinese artist and a pinyin title.
        folded_case{"mixed", "周杰倫", "qing tian", "周杰伦", "晴天", true},
        folded_case{"mixed_wrong_title", "周杰倫", "dao xiang", "周杰伦", "晴天", false},
        // Digits or signs make a text no pinyin: it must be in the name as it is.
        folded_case{"digits_no_pinyin", "", "qingtian2", "", "晴天2", false},
        folded_case{"sign_no_pinyin", "", "qing-tian", "", "晴天", false},
        folded_case{"digits_in_name", "", "ＱＩＮＧＴＩＡＮ２", "", "qingtian2 live", true},
        // An empty text matches every name.
        folded_case{"empty_texts", "", "", "任何人", "", true},
        folded_case{"empty_song_text", "zjl", "", "周杰伦", "晴天", true}),
    [](const ::testing::TestParamInfo<folded_case>& info) { return info.param.label; });

struct pinyin_case {
  std::string text;
  std::string name;
  bool matched;
};

void PrintTo(const pinyin_case& c, std::ostream* out) { *out << c.text << " / " << c.name; }

class pinyin_rule : public ::testing::TestWithParam<pinyin_case> {};

// Parts of the text, each a beginning of one syllable, stand for consecutive
// syllables of the name from the first letter of one; a run of ASCII letters
// is one syllable, and a space or an apostrophe typed ends a part.
TEST_P(pinyin_rule, parts_begin_consecutive_syllables) {
  const pinyin_case& c = GetParam();
  EXPECT_EQ(name_matches(make_search_text(c.text), c.name), c.matched);
}

INSTANTIATE_TEST_SUITE_P(
    texts_and_names, pinyin_rule,
    ::testing::Values(
        pinyin_case{"zhoujielun", "周杰伦", true}, pinyin_case{"zjl", "周杰伦", true},
        pinyin_case{"zhoujl", "周杰伦", true}, pinyin_case{"zhouj", "周杰伦", true},
        pinyin_case{"ZhouJieL", "周杰伦", true}, pinyin_case{"jielun", "周杰伦", true},
        pinyin_case{"qing t", "晴天", true}, pinyin_case{"hongd", "红豆", true},
        pinyin_case{"xian", "西安事变", true}, pinyin_case{"xasb", "西安事变", true},
        pinyin_case{"zz", "周周", true},
        // Inside a syllable, or past the name's syllables: nothing.
        pinyin_case{"ian", "晴天", false}, pinyin_case{"ian", "十年", false},
        pinyin_case{"ing", "晴天", false}, pinyin_case{"ou", "周杰伦", false},
        pinyin_case{"oujie", "周杰伦", false}, pinyin_case{"ie", "周杰伦", false},
        pinyin_case{"zhoujielunx", "周杰伦", false}, pinyin_case{"jz", "周杰伦", false},
        // A cut the user typed ends a part.
        pinyin_case{"xian", "鲜花", true}, pinyin_case{"xi'an", "鲜花", false},
        pinyin_case{"qin gtian", "晴天", false},
        // Latin letters: a run is one syllable; other signs break the run.
        pinyin_case{"jaychou", "Jay Chou", true}, pinyin_case{"jchou", "Jay Chou", true},
        pinyin_case{"qingtianlive", "晴天 (Live)", false},
        pinyin_case{"qingtianlive", "晴天 live", true}, pinyin_case{"tl", "晴天2live", false},
        // The folded text found inside the name still counts, as for any text.
        pinyin_case{"ay", "Jay Chou", true}));

TEST(name_syllables, are_han_syllables_and_latin_runs_with_breaks) {
  EXPECT_EQ(name_syllables("jay周杰伦 chou's2晴"),
            (std::vector<std::string_view>{"jay", "zhou", "jie", "lun", "chou", "s", "", "qing"}));
}

}  // namespace
}  // namespace quavelin
