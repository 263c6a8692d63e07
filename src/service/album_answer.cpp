#include "service/album_answer.h"

#include "service/json_answer.h"
#include "service/song_fields.h"

namespace quavelin {
namespace {

using json = nlohmann::json;

constexpr answer_failures album_failures{.not_json = failure_kind::album_not_json,
                                         .unreadable = failure_kind::album_unreadable,
                                         .without_code = failure_kind::album_without_code,
                                         .code = failure_kind::album_code,
                                         .named_codes = true};

bool is_filled_array(const json* value) {
  return value != nullptr && value->is_array() && !value->empty();
}

}  // namespace

album_answer parse_album_answer(std::string_view body) {
  const json answer = service_answer<album_answer_error>(body, album_failures);
  const json* album = member(answer, "album");
  // The songs at the top level, or (older answers) inside the album.
  const json* songs = member(answer, "songs");
  const json* inside = album == nullptr ? nullptr : member(*album, "songs");
  if (!is_filled_array(songs) && inside != nullptr && inside->is_array()) songs = inside;
  if (songs == nullptr || !songs->is_array()) {
    throw album_answer_error({.kind = failure_kind::album_unreadable});
  }
  song_list list(max_listed_songs);
  list.add_elements(*songs, album);
  return {.name = text_of(album == nullptr ? nullptr : member(*album, "name")).value_or(""),
          .songs = list.take()};
}

}  // namespace quavelin
