// Writes the per-character tables that the forgiving search folds texts with,
// as a C++ source file (its one argument names it). Each entry is what ICU
// itself gives for that one character:
//   compatibility  NFKD of the character, where it differs from its NFD
//   simplified     ICU's Traditional-Simplified, for each character it changes
//                  (Han characters, and the corner brackets 「」 into “”)
//   syllable       ICU's Han-Latin then Latin-ASCII, lower case, for each Han
//                  character it turns into ASCII letters (it leaves the
//                  compatibility ideographs it does not read as they are, or
//                  gives their unified form, which no folded text holds)
// The program applies them with the parts of ICU that every build of it holds
// (NFC and case folding), so it needs neither ICU's data nor its
// transliterators at run time, on Debian or on Windows.
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// One table, in runs of characters: each character of a run holds the number
// of its replacement (16 bits; 0xFFFF for none) and each replacement where it
// begins in one text of NUL-terminated UTF-8 strings. Equal replacements (a
// syllable is shared by many characters) are stored once.
class table_writer {
 public:
  void add(UChar32 code, const std::string& text) {
    auto [place, added] = numbers_.try_emplace(text, static_cast<std::uint32_t>(offsets_.size()));
    if (added) {
      if (offsets_.size() >= none) throw std::runtime_error("more than 65,535 replacements");
      offsets_.push_back(static_cast<std::uint32_t>(texts_.size()));
      texts_ += text + '\0';
    }
    // A short gap costs less as entries that say "none" than as a new run.
    const UChar32 end = runs_.empty() ? 0 : runs_.back().first + runs_.back().count;
    if (runs_.empty() || code - end > 5) {
      runs_.push_back({code, 0, static_cast<std::uint32_t>(entries_.size())});
    } else {
      for (UChar32 gap = end; gap < code; ++gap) entries_.push_back(none);
      runs_.back().count += code - end;
    }
    ++runs_.back().count;
    entries_.push_back(place->second);
    ++characters_;
  }

  void write(std::ostream& out, const std::string& name) const {
    out << "const char_run " << name << "_runs[] = {";
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      out << (i % 4 == 0 ? "\n    " : " ") << "{0x" << std::hex << runs_[i].first << std::dec
          << ", " << runs_[i].count << ", " << runs_[i].entries << "},";
    }
    out << "\n};\n";
    write_numbers(out, "const std::uint16_t " + name + "_entries[]", entries_);
    write_numbers(out, "const std::uint32_t " + name + "_offsets[]", offsets_);
    out << "const char " << name << "_texts[] =";
    for (std::size_t i = 0; i < texts_.size(); i += 64) {
      out << "\n    \"";
      for (std::size_t j = i; j < texts_.size() && j < i + 64; ++j) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned char>(texts_[j]));
        out << escaped;
      }
      out << '"';
    }
    out << ";\n";
    out << "const char_table " << name << "{" << name << "_runs, " << runs_.size() << ", " << name
        << "_entries, " << name << "_offsets, " << name << "_texts};\n\n";
  }

  std::size_t characters() const { return characters_; }

 private:
  static constexpr std::uint16_t none = 0xFFFF;
  struct run {
    UChar32 first;
    UChar32 count;
    std::uint32_t entries;
  };

  template <typename Number>
  static void write_numbers(std::ostream& out, const std::string& declaration,
                            const std::vector<Number>& numbers) {
    out << declaration << " = {";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      out << (i % 16 == 0 ? "\n    " : " ") << numbers[i] << ',';
    }
    out << "\n};\n";
  }

  std::vector<run> runs_;
  std::vector<std::uint16_t> entries_;
  std::vector<std::uint32_t> offsets_;
  std::map<std::string, std::uint32_t> numbers_;
  std::string texts_;
  std::size_t characters_ = 0;
};

std::string hex(UChar32 code) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(code));
  return text;
}

bool is_han(UChar32 code) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(code, &status) == USCRIPT_HAN && U_SUCCESS(status);
}

bool ascii_letters(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

void generate(const char* path) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  check(status, "NFKD");
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  check(status, "NFD");
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  check(status, "NFC");
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  check(status, "NFKC");
  UParseError parse_error;
  std::unique_ptr<icu::Transliterator> simplify(icu::Transliterator::createInstance(
      "Traditional-Simplified", UTRANS_FORWARD, parse_error, status));
  check(status, "Traditional-Simplified");
  std::unique_ptr<icu::Transliterator> latin(icu::Transliterator::createInstance(
      "Han-Latin; Latin-ASCII", UTRANS_FORWARD, parse_error, status));
  check(status, "Han-Latin; Latin-ASCII");

  table_writer compatibility;
  table_writer simplified;
  table_writer syllable;
  for (UChar32 code = 0; code <= 0x10FFFF; ++code) {
    if (U_IS_SURROGATE(code)) continue;
    const icu::UnicodeString one(code);
    const icu::UnicodeString decomposed = nfkd->normalize(one, status);
    check(status, "NFKD");
    const bool compatible = decomposed != nfd->normalize(one, status);
    check(status, "NFD");
    if (compatible) compatibility.add(code, utf8(decomposed));
    // The program takes NFKC as NFC of each character's entry: so it is, for
    // the character alone and before combining marks that compose with it.
    for (const char16_t* after : {u"", u"\u0301", u"\u0323\u0302", u"\u3099"}) {
      const icu::UnicodeString mark(after);
      const icu::UnicodeString program =
          nfc->normalize((compatible ? decomposed : one) + mark, status);
      if (program != nfkc->normalize(one + mark, status)) {
        throw std::runtime_error("NFKC differs from NFC of the table at U+" + hex(code));
      }
      check(status, "NFKC");
    }

    icu::UnicodeString text(one);
    simplify->transliterate(text);
    if (text != one) simplified.add(code, utf8(text));
    if (!is_han(code)) continue;

    text = one;
    latin->transliterate(text);
    std::string letters = utf8(text);
    if (!ascii_letters(letters)) continue;
    for (char& c : letters) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    syllable.add(code, letters);
  }

  std::ofstream out(path, std::ios::binary);
  out << "// Made by tools/fold_tables/generate_fold_tables from ICU " << U_ICU_VERSION
      << " (Unicode " << U_UNICODE_VERSION << "); not to be edited.\n"
      << "#include \"search/fold_tables.h\"\n\n#include <cstdint>\n\n"
      << "namespace quavelin::fold_tables {\n\n";
  compatibility.write(out, "compatibility");
  simplified.write(out, "simplified");
  syllable.write(out, "syllable");
  out << "}  // namespace quavelin::fold_tables\n";
  out.close();
  if (!out) throw std::runtime_error(std::string("cannot write ") + path);
  std::cout << "fold tables: " << compatibility.characters() << " compatibility decompositions, "
            << simplified.characters() << " simplified characters, " << syllable.characters()
            << " syllables\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: generate_fold_tables OUTPUT.cpp\n";
    return 2;
  }
  try {
    generate(argv[1]);
  } catch (const std::exception& failure) {
    std::cerr << "generate_fold_tables: " << failure.what() << '\n';
    return 1;
  }
  u_cleanup();
  return 0;
}
