/*
 * Turns a song element of the service's JSON into a song_entry and gathers entries into a bounded
 * list without repeats. The small readers take a pointer that may be null and give an empty
 * optional for a value that is missing or unusable, so a bad field costs that field and not the
 * song; the id and the name alone are required. song_list::add_elements passes elements through
 * entry_in and hands what comes out to add.
 */
#include "service/song_fields.h"

#include <cstdint>

#include "service/json_answer.h"
#include "text/ascii_case.h"

namespace quavelin {
namespace {

using json = nlohmann::json;

// A picture link longer than this is no link the service makes.
constexpr std::size_t max_picture_url = 2048;

// The last digit stays: "007" becomes "7", and "000" becomes "0" rather than an empty text.
std::string_view without_leading_zeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Zero, a negative number, a fraction and a number written as a string give nothing.
std::optional<std::uint64_t> positive_of(const json* value) {
  if (value == nullptr || !value->is_number_unsigned()) return {};
  const auto number = value->get<std::uint64_t>();
  if (number == 0) return {};
  return number;
}

// An absolute http(s) link with a host, nothing in it that a URL cannot hold
// as it is.
std::optional<std::string> link_of(const json* value) {
  std::optional<std::string> link = text_of(value);
  if (!link || link->size() > max_picture_url) return {};
  std::string_view rest = *link;
  if (ascii_istarts_with(rest, "http://")) {
    rest.remove_prefix(7);
  } else if (ascii_istarts_with(rest, "https://")) {
    rest.remove_prefix(8);
  } else {
    return {};
  }
  if (rest.empty() || rest.front() == '/') return {};
  for (const char c : *link) {
    const auto byte = static_cast<unsigned char>(c);
    // This leaves 0x21 to 0x7E: one space, control character or non-ASCII byte refuses the whole
    // link.
    if (byte <= 0x20 || byte >= 0x7F) return {};
  }
  return link;
}

// A time, a whole number of either sign that 64 bits hold; nothing for a
// fraction, or for 0, which the service writes when it knows no time.
std::optional<std::int64_t> time_of(const json* value) {
  if (value == nullptr) return {};
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // A number above INT64_MAX would turn negative in the cast below.
    if (number == 0 || number > std::uint64_t{INT64_MAX}) return {};
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer() && value->get<std::int64_t>() != 0) {
    return value->get<std::int64_t>();
  }
  return {};
}

std::optional<int> year_of(const json* published) {
  const std::optional<std::int64_t> moment = time_of(published);
  if (!moment) return {};
  return year_in_china(*moment);
}

// The artists' names of a song element, joined with "/"; artists without a
// name left out.
std::string artists_in(const json& element) {
  std::string names;
  const json* artists = either(element, "ar", "artists");
  if (artists == nullptr || !artists->is_array()) return names;
  for (const json& artist : *artists) {
    if (std::optional<std::string> name = text_of(member(artist, "name"))) {
      if (!names.empty()) names.push_back('/');
      names += *name;
    }
  }
  return names;
}

}  // namespace

const json* either(const json& object, const char* name, const char* old_name) {
  const json* value = member(object, name);
  // An explicit null counts as absent, but an empty object or string under `name` still wins over
  // `old_name`.
  if (value == nullptr || value->is_null()) value = member(object, old_name);
  return value == nullptr || value->is_null() ? nullptr : value;
}

std::optional<std::string> id_key(const json& element) {
  const json* id = member(element, "id");
  if (id == nullptr) return {};
  // The number 7 and the string "007" both give "7", so song_list::add takes them for one song.
  if (id->is_number_unsigned()) return id->dump();
  if (id->is_string()) {
    const auto& text = id->get_ref<const std::string&>();
    if (all_digits(text)) return std::string(without_leading_zeros(text));
  }
  return {};
}

std::optional<std::string> text_of(const json* value) {
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    return {};
  }
  return value->get<std::string>();
}

song_details details_in(const json& element, const json* album) {
  // A null JSON value stands in for an absent album, so that the lambda below can dereference both
  // pointers.
  static const json none;
  const json* own = either(element, "al", "album");
  if (own == nullptr) own = &none;
  if (album == nullptr) album = &none;
  // A field as the song's own album gives it, else as the answer's does.
  const auto field = [&](const char* name, auto read) {
    // The reader decides, not the mere presence of the field: a publishTime of 0 in the song's own
    // album gives no year, so the answer's album is asked.
    auto value = read(member(*own, name));
    return value ? value : read(member(*album, name));
  };
  return {.album = field("name", text_of),
          .track = positive_of(member(element, "no")),
          .year = field("publishTime", year_of),
          .picture_url = field("picUrl", link_of)};
}

std::optional<song_entry> entry_in(const json& element, const json* album) {
  std::optional<std::string> id = id_key(element);
  std::optional<std::string> name = text_of(member(element, "name"));
  if (!id || !name) return std::nullopt;
  return song_entry{.name = std::move(*name),
                    .id = std::move(*id),
                    .artists = artists_in(element),
                    .details = details_in(element, album)};
}

bool song_list::add(song_entry entry) {
  if (full() || ids_.contains(entry.id)) return false;
  // The id is copied into the set before the entry is moved from; afterwards it could be empty.
  ids_.insert(entry.id);
  entries_.push_back(std::move(entry));
  return true;
}

void song_list::add_elements(const json& songs, const json* album) {
  if (!songs.is_array()) return;
  for (const json& element : songs) {
    if (full()) return;
    if (std::optional<song_entry> entry = entry_in(element, album)) add(std::move(*entry));
  }
}

}  // namespace quavelin
