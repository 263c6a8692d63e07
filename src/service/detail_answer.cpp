#include "service/detail_answer.h"

#include <chrono>
#include <cstdint>

#include "service/json_answer.h"
#include "text/ascii_case.h"

namespace quavelin {
namespace {

using json = nlohmann::json;

// A picture link longer than this is no link the service makes.
constexpr std::size_t max_picture_url = 2048;

constexpr answer_failures detail_failures{.not_json = failure_kind::details_not_json,
                                          .unreadable = failure_kind::details_unreadable,
                                          .without_code = failure_kind::details_without_code,
                                          .code = failure_kind::details_code};

std::string_view without_leading_zeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// An element's id, a number or a string of digits, as the key of its song.
std::optional<std::string> id_key(const json& element) {
  const auto id = element.find("id");
  if (id == element.end()) return {};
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

std::optional<std::uint64_t> positive_of(const json* value) {
  if (value == nullptr || !value->is_number_unsigned()) return {};
  const auto number = value->get<std::uint64_t>();
  if (number == 0) return {};
  return number;
}

// A time, a whole number of either sign that 64 bits hold; nothing for a
// fraction, or for 0, which the service writes when it knows no time.
std::optional<std::int64_t> time_of(const json* value) {
  if (value == nullptr) return {};
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number == 0 || number > std::uint64_t{INT64_MAX}) return {};
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer() && value->get<std::int64_t>() != 0) {
    return value->get<std::int64_t>();
  }
  return {};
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
    if (byte <= 0x20 || byte >= 0x7F) return {};
  }
  return link;
}

song_details details_in(const json& element) {
  static const json none;
  const json* album = member(element, "album");
  if (album == nullptr) album = &none;
  song_details details{.album = text_of(member(*album, "name")),
                       .track = positive_of(member(element, "no")),
                       .year = {},
                       .picture_url = link_of(member(*album, "picUrl"))};
  if (const std::optional<std::int64_t> published = time_of(member(*album, "publishTime"))) {
    details.year = year_in_china(*published);
  }
  return details;
}

}  // namespace

detail_answer parse_detail_answer(std::string_view body) {
  const json answer = service_answer<detail_answer_error>(body, detail_failures);
  const auto songs = answer.find("songs");
  if (songs == answer.end() || !songs->is_array()) {
    throw detail_answer_error({.kind = failure_kind::details_unreadable});
  }
  detail_answer details;
  for (const json& element : *songs) {
    if (!element.is_object()) continue;
    if (std::optional<std::string> key = id_key(element)) {
      // The first element of an id counts, as for a reader of the list.
      details.songs.try_emplace(std::move(*key), details_in(element));
    }
  }
  return details;
}

const song_details* details_of(const detail_answer& answer, std::string_view song_id) {
  if (!all_digits(song_id)) return nullptr;
  const auto it = answer.songs.find(without_leading_zeros(song_id));
  return it == answer.songs.end() ? nullptr : &it->second;
}

std::optional<int> year_in_china(std::int64_t milliseconds) {
  using namespace std::chrono;
  constexpr std::int64_t china = std::int64_t{8} * 3600 * 1000;  // UTC+8
  constexpr std::int64_t year_1901 = -2177452800000 - china;     // 1901-01-01 00:00 +08:00
  constexpr std::int64_t year_10000 = 253402300800000 - china;   // 10000-01-01 00:00 +08:00
  if (milliseconds < year_1901 || milliseconds >= year_10000) return {};
  const auto moment = sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(milliseconds));
  const year_month_day day(floor<days>(moment + std::chrono::milliseconds(china)));
  return static_cast<int>(day.year());
}

}  // namespace quavelin
