#include "service/detail_answer.h"

#include <chrono>
#include <cstdint>

#include "service/json_answer.h"
#include "service/song_fields.h"

namespace quavelin {
namespace {

using json = nlohmann::json;

constexpr answer_failures detail_failures{.not_json = failure_kind::details_not_json,
                                          .unreadable = failure_kind::details_unreadable,
                                          .without_code = failure_kind::details_without_code,
                                          .code = failure_kind::details_code};

constexpr answer_failures detail_list_failures{.not_json = failure_kind::details_not_json,
                                               .unreadable = failure_kind::details_unreadable,
                                               .without_code = failure_kind::details_without_code,
                                               .code = failure_kind::details_code,
                                               .named_codes = true};

std::string_view without_leading_zeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

detail_answer read_detail_answer(std::string_view body, const answer_failures& failures) {
  const json answer = service_answer<detail_answer_error>(body, failures);
  const auto songs = answer.find("songs");
  if (songs == answer.end() || !songs->is_array()) {
    throw detail_answer_error({.kind = failure_kind::details_unreadable});
  }
  detail_answer details;
  song_list entries(songs->size());
  for (const json& element : *songs) {
    if (!element.is_object()) continue;
    std::optional<std::string> key = id_key(element);
    // The first element of an id counts, as for a reader of the list.
    if (!key || !details.songs.try_emplace(std::move(*key), details_in(element)).second) continue;
    if (std::optional<song_entry> entry = entry_in(element)) entries.add(std::move(*entry));
  }
  details.entries = entries.take();
  return details;
}

}  // namespace

detail_answer parse_detail_answer(std::string_view body) {
  return read_detail_answer(body, detail_failures);
}

detail_answer parse_detail_list_answer(std::string_view body) {
  return read_detail_answer(body, detail_list_failures);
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
