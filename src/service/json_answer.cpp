#include "service/json_answer.h"

#include <cstdint>

namespace quavelin {

using json = nlohmann::json;

bool nesting_within(std::string_view body, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : body) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

bool is_too_frequent_code(long long code) { return code == 405 || code == 406; }

namespace {

// A whole-number "code", when it is one a long long holds.
std::optional<long long> code_value(const json& code) {
  if (code.is_number_unsigned()) {
    const auto value = code.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<long long>(value);
  }
  if (code.is_number_integer()) return code.get<long long>();
  return std::nullopt;
}

}  // namespace

std::optional<failure_reason> refusal_of(const json& answer, const answer_failures& failures) {
  if (answer.is_discarded()) return failure_reason{.kind = failures.not_json};
  if (!answer.is_object()) return failure_reason{.kind = failures.unreadable};
  const auto code = answer.find("code");
  if (code == answer.end()) return failure_reason{.kind = failures.without_code};
  if (!code->is_number()) return failure_reason{.kind = failures.unreadable};
  if (const std::optional<long long> value_read = code_value(*code)) {
    const long long value = *value_read;
    if (value == 200) return {};
    if (is_too_frequent_code(value)) return failure_reason{.kind = failure_kind::too_frequent};
    if (failures.named_codes && (value == -460 || value == -462)) {
      return failure_reason{.kind = failure_kind::service_verification};
    }
    if (failures.named_codes && (value == 301 || value == 20001)) {
      return failure_reason{.kind = failure_kind::login_required};
    }
  }
  return failure_reason{.kind = failures.code, .text = code->dump()};
}

bool asks_to_slow_down(std::string_view body) {
  if (!nesting_within(body, max_answer_nesting)) return false;
  const json answer = json::parse(body, nullptr, false);
  const json* code = member(answer, "code");
  if (code == nullptr) return false;
  const std::optional<long long> value = code_value(*code);
  return value && is_too_frequent_code(*value);
}

http_request json_request(std::string url, std::vector<std::string> headers, std::string& body,
                          std::size_t max_body) {
  return {.url = std::move(url),
          .headers = std::move(headers),
          .sink = memory_sink(body, max_body),
          .check_redirect = {},
          .slows_down = [&body] { return asks_to_slow_down(body); }};
}

const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace quavelin
