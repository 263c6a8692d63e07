#include "platform/input_lines.h"

#include <utility>

namespace quavelin::platform {

std::optional<input_lines::line> input_lines::next(reader read_more) {
  for (;;) {
    const std::size_t end = pending_.find('\n', scanned_);
    if (end != std::string::npos) {
      std::string text = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      scanned_ = 0;
      return line{std::move(text)};
    }
    scanned_ = pending_.size();
    if (!read_more(pending_)) {
      if (pending_.empty()) return std::nullopt;
      std::string text = std::move(pending_);
      discard();
      return line{std::move(text), false};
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
