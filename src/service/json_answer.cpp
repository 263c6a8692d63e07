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

namespace {

// Reads an answer's top-level "code" as the parser goes, keeping nothing
// else, and stops there: a large answer is looked at once more without being
// built again.
class code_reader {
 public:
  std::optional<long long> code;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t value) {
    if (at_code()) code = value;
    return scalar();
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (at_code() && value <= static_cast<json::number_unsigned_t>(INT64_MAX)) {
      code = static_cast<long long>(value);
    }
    return scalar();
  }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
  bool string(json::string_t&) { return scalar(); }
  bool binary(json::binary_t&) { return scalar(); }
  bool start_object(std::size_t) { return open(); }
  bool key(json::string_t& name) {
    code_next_ = depth_ == 1 && name == "code";
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool at_code() const { return code_next_ && depth_ == 1; }
  // The code read ends the reading.
  bool scalar() {
    const bool read = at_code();
    code_next_ = false;
    return !read;
  }
  bool open() {
    code_next_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool code_next_ = false;
};

}  // namespace

bool asks_to_slow_down(std::string_view body) {
  // Such a code is written with its digits: most answers are done with at
  // the speed of a search for them.
  if (body.find("405") == std::string_view::npos && body.find("406") == std::string_view::npos) {
    return false;
  }
  if (!nesting_within(body, max_answer_nesting)) return false;
  code_reader reader;
  json::sax_parse(body, &reader);
  return reader.code && is_too_frequent_code(*reader.code);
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
