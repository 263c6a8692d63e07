#include "search/folded_match.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/failure_words.h"
#include "search/fold_tables.h"
#include "text/ascii_case.h"

namespace quavelin {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Calls `each` with every character of UTF-8 text, U+FFFD for each ill-formed
// sequence.
template <typename Each>
void for_each_char(std::string_view text, const Each& each) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  for (std::int64_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    each(static_cast<char32_t>(c));
  }
}

void append_utf8(std::string& out, char32_t c) {
  char bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
  out.append(bytes, static_cast<std::size_t>(length));
}

// NFKC is NFC of each character's compatibility decomposition: the
// decompositions come from the table, NFC from the ICU every build holds.
icu::UnicodeString nfkc(std::string_view text) {
  std::string decomposed;
  decomposed.reserve(text.size());
  for_each_char(text, [&](char32_t c) {
    if (const auto mapped = fold_tables::look_up(fold_tables::compatibility, c)) {
      decomposed += *mapped;
    } else {
      append_utf8(decomposed, c);
    }
  });
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString normal;
  if (U_SUCCESS(status)) normal = nfc->normalize(icu::UnicodeString::fromUTF8(decomposed), status);
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(status)) throw failure({.source = code_source::icu, .code = status});
  return normal;
}

bool is_pinyin(std::string_view folded) {
  bool letter = false;
  for (char c : folded) {
    if (c >= 'a' && c <= 'z') {
      letter = true;
    } else if (c != ' ' && c != '\'') {
      return false;
    }
  }
  return letter;
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Calls `each` with every syllable of a folded name in order, and with an
// empty one where the run of consecutive syllables breaks.
template <typename Each>
void for_each_syllable(std::string_view folded, const Each& each) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(folded.data());
  const auto length = static_cast<std::int64_t>(folded.size());
  std::int64_t letters = -1;  // where the run of ASCII letters began
  for (std::int64_t i = 0; i < length;) {
    const std::int64_t at = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (is_ascii_letter(static_cast<char32_t>(c))) {
      if (letters < 0) letters = at;
      continue;
    }
    if (letters >= 0) {
      each(
          folded.substr(static_cast<std::size_t>(letters), static_cast<std::size_t>(at - letters)));
      letters = -1;
    }
    if (c == U' ' || c == U'\'') continue;
    const auto syllable = fold_tables::look_up(fold_tables::syllable, static_cast<char32_t>(c));
    each(syllable ? *syllable : std::string_view());
  }
  if (letters >= 0) each(folded.substr(static_cast<std::size_t>(letters)));
}

// The pinyin rule, walked along a name's syllables: before each syllable, the
// places in the text up to which parts stand for the syllables just before
// it (the text's start always among them, since a match may begin at any
// syllable). A part is a beginning of the syllable, and the user's cuts end
// parts.
class pinyin_walk {
 public:
  explicit pinyin_walk(const search_text& text)
      : text_(text.pinyin), cut_(text.cut), reached_{0}, marked_(text.pinyin.size() + 1, false) {}

  // Takes the next syllable (empty for a break); true when the parts reach
  // the text's end with it.
  bool next(std::string_view syllable) {
    next_.assign(1, 0);
    if (!syllable.empty()) {
      for (const std::size_t from : reached_) {
        for (std::size_t end = from; end < text_.size() && end - from < syllable.size(); ++end) {
          if (text_[end] != ascii_lower(syllable[end - from])) break;
          if (end + 1 == text_.size()) return true;
          if (!marked_[end + 1]) {
            marked_[end + 1] = true;
            next_.push_back(end + 1);
          }
          if (cut_[end]) break;  // the part ends where the user cut the text
        }
      }
      for (const std::size_t place : next_) marked_[place] = false;
    }
    reached_.swap(next_);
    return false;
  }

 private:
  std::string_view text_;
  const std::vector<bool>& cut_;
  std::vector<std::size_t> reached_;
  std::vector<std::size_t> next_;
  std::vector<bool> marked_;
};

}  // namespace

std::string fold_text(std::string_view text) {
  std::string folded;
  // ASCII is its own NFKC and folds to lower case alone; most names are.
  if (is_ascii(text)) {
    folded.reserve(text.size());
    for (char c : text) folded += ascii_lower(c);
    return folded;
  }
  std::string cased;
  nfkc(text).foldCase(U_FOLD_CASE_DEFAULT).toUTF8String(cased);
  folded.reserve(cased.size());
  for_each_char(cased, [&](char32_t c) {
    if (const auto mapped = fold_tables::look_up(fold_tables::simplified, c)) {
      folded += *mapped;
    } else {
      append_utf8(folded, c);
    }
  });
  return folded;
}

std::vector<std::string_view> name_syllables(std::string_view folded_name) {
  std::vector<std::string_view> syllables;
  for_each_syllable(folded_name, [&](std::string_view syllable) { syllables.push_back(syllable); });
  return syllables;
}

search_text make_search_text(std::string_view text) {
  search_text made{fold_text(text), {}, {}};
  if (is_pinyin(made.folded)) {
    for (char c : made.folded) {
      if (c != ' ' && c != '\'') {
        made.pinyin += c;
        made.cut.push_back(false);
      } else if (!made.cut.empty()) {
        made.cut.back() = true;
      }
    }
  }
  return made;
}

bool name_matches(const search_text& text, std::string_view name) {
  if (text.folded.empty()) return true;
  const std::string folded = fold_text(name);
  if (folded.find(text.folded) != std::string::npos) return true;
  if (text.pinyin.empty()) return false;
  pinyin_walk walk(text);
  bool found = false;
  for_each_syllable(folded, [&](std::string_view syllable) {
    if (!found) found = walk.next(syllable);
  });
  return found;
}

}  // namespace quavelin
