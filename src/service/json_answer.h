#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/failure_words.h"
#include "net/http_get.h"

namespace quavelin {

// The failure kinds in which one kind of answer says what every JSON answer
// of the service can get wrong.
struct answer_failures {
  failure_kind not_json;
  failure_kind unreadable;    // not an object, or a part of it in the wrong form
  failure_kind without_code;  // no "code"
  failure_kind code;          // "code" is not 200: `text` is the code as written
  // Whether the codes of the service's verification (-460, -462) and of a
  // page for users who have logged in (301, 20001) are said as what they mean
  // rather than as a code.
  bool named_codes = false;
};

// No answer of the service nests its arrays and objects deeper than this; a
// deeper one would cost the parser memory out of all proportion to its size.
inline constexpr std::size_t max_answer_nesting = 64;

// Whether the JSON text nests its arrays and objects `limit` deep at most
// (brackets inside strings not counted). Reads only the bytes.
bool nesting_within(std::string_view body, std::size_t limit);

// Whether a "code" asks the client to slow down (405 or 406).
bool is_too_frequent_code(long long code);

// Why a parsed answer is not one to read further: not JSON (discarded by the
// parser), not an object, or a "code" other than 200 (405 and 406 as the
// service asking the client to slow down). Nothing for a good one.
std::optional<failure_reason> refusal_of(const nlohmann::json& answer,
                                         const answer_failures& failures);

// A JSON answer of the service, parsed where it arrives, or Error (a failure)
// thrown with its refusal. The parser throws nothing itself; an answer that
// nests too deep is refused before it is parsed.
template <class Error>
nlohmann::json service_answer(std::string_view body, const answer_failures& failures) {
  if (!nesting_within(body, max_answer_nesting)) throw Error({.kind = failures.unreadable});
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (std::optional<failure_reason> refusal = refusal_of(answer, failures)) {
    throw Error(std::move(*refusal));
  }
  return answer;
}

// Whether a whole answer is JSON whose "code" asks the client to slow down:
// then the request is tried again as an HTTP 405 would be.
bool asks_to_slow_down(std::string_view body);

// A request for a JSON answer of the service, its body put in `body` (at
// most max_body), tried again while the answer's code asks to slow down.
http_request json_request(std::string url, std::vector<std::string> headers, std::string& body,
                          std::size_t max_body);

// The member `name` of `object`, or null when `object` is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& object, const char* name);

}  // namespace quavelin
