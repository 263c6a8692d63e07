#include "service/json_answer.h"

namespace quavelin {

using json = nlohmann::json;

std::optional<failure_reason> refusal_of(const json& answer, const answer_failures& failures) {
  if (answer.is_discarded()) return failure_reason{.kind = failures.not_json};
  if (!answer.is_object()) return failure_reason{.kind = failures.unreadable};
  const auto code = answer.find("code");
  if (code == answer.end()) return failure_reason{.kind = failures.without_code};
  if (!code->is_number()) return failure_reason{.kind = failures.unreadable};
  if (!code->is_number_integer() || code->get<long long>() != 200) {
    return failure_reason{.kind = failures.code, .text = code->dump()};
  }
  return {};
}

const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace quavelin
