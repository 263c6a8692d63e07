#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quavelin {

// The search's second pass, for when no title and artist contain the texts as
// typed: texts and names compared after folding away the differences users
// type across (traditional and simplified characters, full-width and
// upper-case letters), and pinyin typed for Chinese names.

// NFKC, then full case folding, then each character as ICU's
// Traditional-Simplified gives it. Bytes that are not UTF-8 become U+FFFD.
std::string fold_text(std::string_view text);

// The syllables of a folded name as pinyin is typed for them, in order: each
// Han character's syllable, and each run of ASCII letters as one syllable;
// spaces and apostrophes between them are left out. Any other character (a
// digit, a sign, a letter of another script) breaks the run of consecutive
// syllables, given as an empty syllable there. 周杰伦 gives zhou, jie, lun;
// "Jay周2" gives jay, zhou and a break.
std::vector<std::string_view> name_syllables(std::string_view folded_name);

// A text typed for the search, folded. When it holds only ASCII letters,
// spaces and apostrophes (at least one letter), `pinyin` is its letters, and
// `cut` says after which of them the user put a space or an apostrophe.
struct search_text {
  std::string folded;
  std::string pinyin;
  std::vector<bool> cut;  // per letter: the text is cut after it
};
search_text make_search_text(std::string_view text);

// Whether the folded name contains the folded text, or the text is pinyin
// that can be cut into parts, each a non-empty beginning of one syllable, that
// stand for consecutive syllables of the name from the first letter of one
// (zhoujielun, zjl, zhoujl and jielun find 周杰伦; ou, ie and oujie do not).
// An empty text matches every name.
bool name_matches(const search_text& text, std::string_view name);

}  // namespace quavelin
