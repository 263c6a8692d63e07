#include "service/lyric_answer.h"

#include <nlohmann/json.hpp>

namespace quavelin {
namespace {

using json = nlohmann::json;

bool flag_set(const json& answer, const char* name) {
  const auto it = answer.find(name);
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

failure_reason code_failure(const json& answer) {
  const auto it = answer.find("code");
  if (it == answer.end()) return {.kind = failure_kind::lyrics_without_code};
  if (!it->is_number()) return {.kind = failure_kind::lyrics_unreadable};
  return {.kind = failure_kind::lyrics_code, .text = it->dump()};
}

}  // namespace

lyric_answer parse_lyric_answer(std::string_view body) {
  // Without exceptions from the parser: a broken answer is an ordinary
  // outcome, and its depth is bounded by the answer's size limit.
  const json answer = json::parse(body, nullptr, false);
  if (answer.is_discarded()) throw lyric_answer_error({.kind = failure_kind::lyrics_not_json});
  if (!answer.is_object()) throw lyric_answer_error({.kind = failure_kind::lyrics_unreadable});
  const auto code = answer.find("code");
  if (code == answer.end() || !code->is_number_integer() || code->get<long long>() != 200) {
    throw lyric_answer_error(code_failure(answer));
  }
  if (flag_set(answer, "nolyric") || flag_set(answer, "uncollected")) return {};
  const auto lrc = answer.find("lrc");
  if (lrc == answer.end() || lrc->is_null()) return {};
  if (!lrc->is_object()) throw lyric_answer_error({.kind = failure_kind::lyrics_unreadable});
  const auto text = lrc->find("lyric");
  if (text == lrc->end() || text->is_null()) return {};
  if (!text->is_string()) throw lyric_answer_error({.kind = failure_kind::lyrics_unreadable});
  std::string lyrics = text->get<std::string>();
  if (lyrics.empty()) return {};
  return {.lyrics = std::move(lyrics)};
}

}  // namespace quavelin
