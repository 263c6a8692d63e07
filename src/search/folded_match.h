#pragma once
#include <string>
#include <string_view>

namespace quavelin {

// The search's second pass, for when no title and artist contain the texts as
// typed: texts and names compared after folding away the differences users
// type across (traditional and simplified characters, full-width and
// upper-case letters), and pinyin typed for Chinese names.

// NFKC, then full case folding, then each character as ICU's
// Traditional-Simplified gives it. Bytes that are not UTF-8 become U+FFFD.
std::string fold_text(std::string_view text);

// A folded name with each Han character replaced by its pinyin syllable (full)
// or by the syllable's first letter (initials), every other character kept,
// spaces and apostrophes left out: 周杰伦 gives zhoujielun and zjl.
struct pinyin_keys {
  std::string full;
  std::string initials;
};
pinyin_keys name_keys(std::string_view folded_name);

// A text typed for the search, folded; `pinyin` is its key when it holds only
// ASCII letters, spaces and apostrophes (at least one letter), else empty.
struct search_text {
  std::string folded;
  std::string pinyin;
};
search_text make_search_text(std::string_view text);

// Whether the folded name contains the folded text, or the text is pinyin and
// the name's full or initials key contains it. An empty text matches every name.
bool name_matches(const search_text& text, std::string_view name);

}  // namespace quavelin
