#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "console/failure_words.h"

namespace quavelin {

// The lyric answer was not one the program can read. The reason is for the
// user, in Chinese.
struct lyric_answer_error : failure {
  using failure::failure;
};

// The service's lyric answer, read once where it arrives. No text means the
// song has no lyrics: "nolyric" or "uncollected", no "lrc", or an empty text.
// A translation is had only with lyrics, and only as a non-empty text: one
// missing, null, empty or of another form is none, and costs the lyrics
// nothing.
struct lyric_answer {
  std::optional<std::string> lyrics;       // timed lines ("[00:12.34]..."), exactly as sent
  std::optional<std::string> translation;  // "tlyric": timed lines, exactly as sent
};

// Throws lyric_answer_error for an answer that is not JSON, whose "code" is
// not 200, or whose lyrics are not text.
lyric_answer parse_lyric_answer(std::string_view body);

}  // namespace quavelin
