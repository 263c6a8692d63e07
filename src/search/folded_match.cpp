#include "search/folded_match.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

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

pinyin_keys name_keys(std::string_view folded_name) {
  pinyin_keys keys;
  for_each_char(folded_name, [&](char32_t c) {
    if (c == U' ' || c == U'\'') return;
    if (const auto syllable = fold_tables::look_up(fold_tables::syllable, c)) {
      keys.full += *syllable;
      keys.initials += syllable->front();
    } else {
      append_utf8(keys.full, c);
      append_utf8(keys.initials, c);
    }
  });
  return keys;
}

search_text make_search_text(std::string_view text) {
  search_text made{fold_text(text), {}};
  if (is_pinyin(made.folded)) {
    for (char c : made.folded) {
      if (c != ' ' && c != '\'') made.pinyin += c;
    }
  }
  return made;
}

bool name_matches(const search_text& text, std::string_view name) {
  if (text.folded.empty()) return true;
  const std::string folded = fold_text(name);
  if (folded.find(text.folded) != std::string::npos) return true;
  if (text.pinyin.empty()) return false;
  const pinyin_keys keys = name_keys(folded);
  return keys.full.find(text.pinyin) != std::string::npos ||
         keys.initials.find(text.pinyin) != std::string::npos;
}

}  // namespace quavelin
