/*
 * Parks each song's lines in a slot of its own and moves a cursor over the filled slots.
 */
#include "download/lines_in_order.h"

#include <stdexcept>
#include <utility>

namespace quavelin {

std::vector<std::string> lines_in_order::ended(std::size_t index, std::vector<std::string> lines) {
  if (index >= ended_.size() || index < next_ || ended_[index]) {
    throw std::logic_error("a song of the batch ended twice");
  }
  ended_[index] = std::move(lines);
  std::vector<std::string> due;
  // If song 1 ended first, song 0's ending releases both and leaves next_ at 2.
  for (; next_ < ended_.size() && ended_[next_]; ++next_) {
    for (std::string& line : *ended_[next_]) due.push_back(std::move(line));
    ended_[next_]->clear();
  }
  return due;
}

}  // namespace quavelin
