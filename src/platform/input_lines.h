#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace quavelin::platform {

// Bytes read from standard input but not yet handed out as a line, the same
// on both systems; each system's console.cpp reads them. Reading a large
// block at a time keeps a megabyte line cheap; what follows the line end waits
// here for the next read.
class input_lines {
 public:
  // Appends what the input has next; false once the input has ended (or
  // failed, which ends it just the same).
  using reader = bool (*)(std::string& pending);
  // Applied to each line read with its line end, not to the last bytes before
  // the input ended: may change the line; false when the line ends the input
  // instead.
  using line_rule = bool (*)(std::string& line);

  explicit input_lines(reader read_more, line_rule rule = nullptr)
      : read_more_(read_more), rule_(rule) {}

  // The next line without its line end, or the last bytes before the input
  // ended; nothing when nothing at all was left.
  std::optional<std::string> next();

  // Takes one byte read ahead of a line, if there is one.
  bool take_byte();

  // Forgets every byte read ahead.
  void discard();

 private:
  reader read_more_;
  line_rule rule_;
  std::string pending_;
  std::size_t scanned_ = 0;  // pending_[0, scanned_) holds no line end
};

}  // namespace quavelin::platform
