#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quavelin {

// The nine browser identities a page request may carry.
extern const std::array<std::string_view, 9> ua_list;

// This process's request headers: one User-Agent line chosen from ua_list.
extern std::vector<std::string> header;

// Chooses this process's User-Agent uniformly at random, seeded from the
// system. Every process calls it once when it starts (workers too).
void choose_header();

// Throws, naming the byte offset, at the first sequence that is not UTF-8:
// overlong forms, surrogates and values past U+10FFFF included. Nothing is
// ever replaced.
void require_utf8(std::string_view bytes);

// Fetches one page with this process's header and returns it as text; throws
// on any request failure or when the body is not valid UTF-8.
std::string url_request(const std::string& url);

}  // namespace quavelin
