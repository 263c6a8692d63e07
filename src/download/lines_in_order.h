#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quavelin {

// The songs of a batch end in any order, but their lines are read as a list:
// a song's lines are due once it and every song before it have ended.
class lines_in_order {
 public:
  explicit lines_in_order(std::size_t count) : ended_(count) {}

  // Song `index` (from 0) has ended with these lines: returns every line now
  // due, in list order (none while a song before it is still running).
  std::vector<std::string> ended(std::size_t index, std::vector<std::string> lines);

 private:
  std::vector<std::optional<std::vector<std::string>>> ended_;
  std::size_t next_ = 0;  // the first song whose lines are not yet due
};

}  // namespace quavelin
