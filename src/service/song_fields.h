#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service/detail_answer.h"

namespace quavelin {

// The fields of the service's song and album elements, read where the
// answers are parsed. The service writes them under two generations of names
// ("ar" or "artists", "al" or "album"); either is read.

// Of two names of one field, the value of the first that `object` holds and
// that is not null.
const nlohmann::json* either(const nlohmann::json& object, const char* name, const char* old_name);

// An element's "id", a number or a string of digits, as decimal digits
// without leading zeros.
std::optional<std::string> id_key(const nlohmann::json& element);

// A string that is not empty.
std::optional<std::string> text_of(const nlohmann::json* value);

// What a song element says of its album, track, year and cover; a field its
// own album does not give in a form the program takes is taken from `album`,
// the album the whole answer is of, when there is one.
song_details details_in(const nlohmann::json& element, const nlohmann::json* album = nullptr);

// A song element as a list shows it; nothing for one without a name or an id.
std::optional<song_entry> entry_in(const nlohmann::json& element,
                                   const nlohmann::json* album = nullptr);

// A list of songs being read: each id once, the first of it counting, and
// no more than its bound.
class song_list {
 public:
  explicit song_list(std::size_t bound) : bound_(bound) {}
  // Adds an entry of a new id, while there is room; returns whether it did.
  bool add(song_entry entry);
  // Adds every song element of `songs` (an array) that has a name and an id.
  void add_elements(const nlohmann::json& songs, const nlohmann::json* album = nullptr);
  bool full() const { return entries_.size() >= bound_; }
  std::vector<song_entry> take() { return std::move(entries_); }

 private:
  std::size_t bound_;
  std::vector<song_entry> entries_;
  std::set<std::string, std::less<>> ids_;
};

}  // namespace quavelin
