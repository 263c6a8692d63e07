#pragma once
#include <string>
#include <string_view>

namespace quavelin {

// Unicode's control characters (general category Cc) in UTF-8 text:
// U+0000-U+001F, U+007F and U+0080-U+009F, the last written C2 80 .. C2 9F.
// A lone C2, or one followed by anything else, is no such character, and
// bytes that are not UTF-8 are none either: they are left as they are.

// The text with each control character replaced by `replacement`, or left
// out where that is empty; the ASCII controls in `kept` stay as they are.
std::string controls_replaced(std::string_view text, std::string_view replacement,
                              std::string_view kept = {});

}  // namespace quavelin
