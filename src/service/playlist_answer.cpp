#include "service/playlist_answer.h"

#include <set>

#include "service/detail_answer.h"
#include "service/json_answer.h"
#include "service/song_fields.h"

namespace quavelin {
namespace {

using json = nlohmann::json;

constexpr answer_failures playlist_failures{.not_json = failure_kind::playlist_not_json,
                                            .unreadable = failure_kind::playlist_unreadable,
                                            .without_code = failure_kind::playlist_without_code,
                                            .code = failure_kind::playlist_code,
                                            .named_codes = true};

}  // namespace

playlist_answer parse_playlist_answer(std::string_view body) {
  const json answer = service_answer<playlist_answer_error>(body, playlist_failures);
  const json* playlist = member(answer, "playlist");
  const json* songs = playlist == nullptr ? nullptr : either(*playlist, "trackIds", "tracks");
  if (songs == nullptr || !songs->is_array()) {
    throw playlist_answer_error({.kind = failure_kind::playlist_unreadable});
  }
  playlist_answer read{.name = text_of(member(*playlist, "name")).value_or(""), .song_ids = {}};
  std::set<std::string, std::less<>> seen;
  for (const json& element : *songs) {
    if (read.song_ids.size() == max_listed_songs) break;
    std::optional<std::string> id = id_key(element);
    if (id && seen.insert(*id).second) read.song_ids.push_back(std::move(*id));
  }
  return read;
}

}  // namespace quavelin
