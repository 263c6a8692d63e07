/*
 * Cuts what the reader appends to one buffer into lines; bytes after a line end stay there for the
 * next call.
 */
#include "platform/input_lines.h"

#include <utility>

namespace quavelin::platform {

std::optional<std::string> input_lines::next() {
  for (;;) {
    const std::size_t end = pending_.find('\n', scanned_);
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      scanned_ = 0;
      if (rule_ != nullptr && !rule_(line)) return std::nullopt;
      return line;
    }
    // With "ab" pending, the next search starts at 2, so a long line is searched only once.
    scanned_ = pending_.size();
    if (!read_more_(pending_)) {
      if (pending_.empty()) return std::nullopt;
      std::string line = std::move(pending_);
      // A moved-from string may hold anything, so it is cleared explicitly.
      discard();
      return line;
    }
  }
}

bool input_lines::take_byte() {
  if (pending_.empty()) return false;
  pending_.erase(0, 1);
  scanned_ = 0;
  return true;
}

void input_lines::discard() {
  pending_.clear();
  scanned_ = 0;
}

}  // namespace quavelin::platform
