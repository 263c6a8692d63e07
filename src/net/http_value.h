#pragma once
#include <string_view>

namespace quavelin {

// A header's value without the spaces and tabs HTTP allows around it.
constexpr std::string_view trimmed(std::string_view value) {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

}  // namespace quavelin
