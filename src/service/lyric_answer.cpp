#include "service/lyric_answer.h"

#include "service/json_answer.h"

namespace quavelin {
namespace {

using json = nlohmann::json;

bool flag_set(const json& answer, const char* name) {
  const auto it = answer.find(name);
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

// "tlyric"'s text when it is a non-empty string; anything else is no
// translation.
std::optional<std::string> translation_of(const json& answer) {
  const json* text = member(answer, "tlyric");
  if (text != nullptr) text = member(*text, "lyric");
  if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return text->get<std::string>();
}

constexpr answer_failures lyric_failures{.not_json = failure_kind::lyrics_not_json,
                                         .unreadable = failure_kind::lyrics_unreadable,
                                         .without_code = failure_kind::lyrics_without_code,
                                         .code = failure_kind::lyrics_code};

}  // namespace

lyric_answer parse_lyric_answer(std::string_view body) {
  const json answer = service_answer<lyric_answer_error>(body, lyric_failures);
  if (flag_set(answer, "nolyric") || flag_set(answer, "uncollected")) return {};
  const auto lrc = answer.find("lrc");
  if (lrc == answer.end() || lrc->is_null()) return {};
  if (!lrc->is_object()) throw lyric_answer_error({.kind = failure_kind::lyrics_unreadable});
  const auto text = lrc->find("lyric");
  if (text == lrc->end() || text->is_null()) return {};
  if (!text->is_string()) throw lyric_answer_error({.kind = failure_kind::lyrics_unreadable});
  std::string lyrics = text->get<std::string>();
  if (lyrics.empty()) return {};
  return {.lyrics = std::move(lyrics), .translation = translation_of(answer)};
}

}  // namespace quavelin
