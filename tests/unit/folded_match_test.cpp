#include "search/folded_match.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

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
        // Initials, also beside the Latin letters of a name; not mixed with syllables.
        folded_case{"initials", "zjl", "qt", "周杰伦", "晴天", true},
        folded_case{"initials_with_latin", "jayz", "", "Jay周", "x", true},
        folded_case{"initials_and_syllables", "zhoujl", "", "周杰伦", "x", false},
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

}  // namespace
}  // namespace quavelin
