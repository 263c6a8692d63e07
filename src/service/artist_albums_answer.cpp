#include "service/artist_albums_answer.h"

#include "service/json_answer.h"
#include "service/service_links.h"
#include "service/song_fields.h"

namespace quavelin {
namespace {

using json = nlohmann::json;

constexpr answer_failures artist_failures{.not_json = failure_kind::artist_not_json,
                                          .unreadable = failure_kind::artist_unreadable,
                                          .without_code = failure_kind::artist_without_code,
                                          .code = failure_kind::artist_code,
                                          .named_codes = true};

}  // namespace

artist_albums_answer parse_artist_albums_answer(std::string_view body) {
  const json answer = service_answer<artist_albums_answer_error>(body, artist_failures);
  const json* albums = member(answer, "hotAlbums");
  if (albums == nullptr || !albums->is_array()) {
    throw artist_albums_answer_error({.kind = failure_kind::artist_unreadable});
  }
  const json* artist = member(answer, "artist");
  artist_albums_answer read{
      .name = text_of(artist == nullptr ? nullptr : member(*artist, "name")).value_or(""),
      .albums = {},
      .more = false};
  for (const json& element : *albums) {
    if (read.albums.size() == albums_per_page) break;
    std::optional<std::string> id = id_key(element);
    std::optional<std::string> name = text_of(member(element, "name"));
    if (id && name) read.albums.push_back({.id = std::move(*id), .name = std::move(*name)});
  }
  const json* more = member(answer, "more");
  read.more = more != nullptr && more->is_boolean() && more->get<bool>();
  return read;
}

}  // namespace quavelin
