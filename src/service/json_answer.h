#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "console/failure_words.h"

namespace quavelin {

// The failure kinds in which one kind of answer says what every JSON answer
// of the service can get wrong.
struct answer_failures {
  failure_kind not_json;
  failure_kind unreadable;    // not an object, or a part of it in the wrong form
  failure_kind without_code;  // no "code"
  failure_kind code;          // "code" is not 200: `text` is the code as written
};

// Why a parsed answer is not one to read further: not JSON (discarded by the
// parser), not an object, or a "code" other than 200. Nothing for a good one.
std::optional<failure_reason> refusal_of(const nlohmann::json& answer,
                                         const answer_failures& failures);

// A JSON answer of the service, parsed where it arrives, or Error (a failure)
// thrown with its refusal. The parser throws nothing itself; the answer's
// depth is bounded by its size limit.
template <class Error>
nlohmann::json service_answer(std::string_view body, const answer_failures& failures) {
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (std::optional<failure_reason> refusal = refusal_of(answer, failures)) {
    throw Error(std::move(*refusal));
  }
  return answer;
}

// The member `name` of `object`, or null when `object` is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& object, const char* name);

}  // namespace quavelin
