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

  struct line {
    std::string text;   // without its line end
    bool ended = true;  // false for the last bytes before the input ended
  };

  // The next line, reading more with `read_more` until one is whole or the
  // input has ended; nothing when nothing at all was left.
  std::optional<line> next(reader read_more);

  // Takes one byte read ahead of a line, if there is one.
  bool take_byte();

  // Forgets every byte read ahead.
  void discard();

 private:
  std::string pending_;
  std::size_t scanned_ = 0;  // pending_[0, scanned_) holds no line end
};

}  // namespace quavelin::platform
