#include "service/service_links.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "service/service_host.h"
#include "text/ascii_case.h"

namespace quavelin {

namespace {

// C0 controls and the space: what a browser drops from both ends of a link.
bool is_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Bytes that a URL's query cannot hold as they are.
bool needs_percent(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte >= 0x7F || c == '"' || c == '#' || c == '\'' || c == '<' || c == '>';
}

// An id as a browser puts it on the wire when it follows the page's link:
// controls and spaces around it dropped (the service writes " /artist?id=6452"),
// tabs and line breaks inside it dropped, and every byte a query cannot hold
// percent-encoded. Everything else, "%" and "&" included, goes as it is.
std::string query_value(std::string_view id) {
  while (!id.empty() && is_control_or_space(id.front())) id.remove_prefix(1);
  while (!id.empty() && is_control_or_space(id.back())) id.remove_suffix(1);
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string value;
  value.reserve(id.size());
  for (const char c : id) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (!needs_percent(c)) {
      value.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    value.push_back('%');
    value.push_back(hex[byte >> 4]);
    value.push_back(hex[byte & 0xF]);
  }
  return value;
}

}  // namespace

std::string category_link(int category_number) {
  return "https://" + std::string(service_host) +
         "/discover/artist/cat?id=" + std::to_string(category_number);
}

std::string artist_link(std::string_view art_id) {
  return "https://" + std::string(service_host) + "/artist?id=" + query_value(art_id);
}

std::string media_link(std::string_view song_id) {
  return "http://" + std::string(service_host) +
         "/song/media/outer/url?id=" + query_value(song_id) + ".mp3";
}

std::string song_page_link(std::string_view song_id) {
  return "https://" + std::string(service_host) + "/song?id=" + query_value(song_id);
}

std::string lyric_link(std::string_view song_id) {
  return "https://" + std::string(service_host) + "/api/song/lyric?id=" + query_value(song_id) +
         "&lv=-1&kv=-1&tv=-1";
}

std::optional<std::string> digit_song_id(std::string_view song_id) {
  std::string id = query_value(song_id);
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return {};
  return id;
}

std::string song_detail_link(const std::vector<std::string>& ids) {
  std::string link = "https://" + std::string(service_host) +
                     "/api/song/detail/?id=" + (ids.empty() ? std::string() : ids.front()) +
                     "&ids=%5B";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) link.push_back(',');
    link += ids[i];
  }
  return link + "%5D";
}

std::string cover_link(std::string_view picture_url) {
  // A fragment never goes on the wire: the size goes into the query before it.
  const std::string_view fragment =
      picture_url.substr(std::min(picture_url.find('#'), picture_url.size()));
  const std::string_view sent = picture_url.substr(0, picture_url.size() - fragment.size());
  const char* joint = "?";
  if (const auto query = sent.find('?'); query != std::string_view::npos) {
    joint = query + 1 == sent.size() || sent.back() == '&' ? "" : "&";
  }
  return std::string(sent) + joint + "param=500y500" + std::string(fragment);
}

std::string album_link(std::string_view album_id) {
  return "https://" + std::string(service_host) + "/api/v1/album/" + std::string(album_id);
}

std::string playlist_link(std::string_view playlist_id) {
  return "https://" + std::string(service_host) +
         "/api/v6/playlist/detail?id=" + std::string(playlist_id) + "&n=1000";
}

std::string artist_albums_link(std::string_view artist_id, std::size_t offset) {
  return "https://" + std::string(service_host) + "/api/artist/albums/" + std::string(artist_id) +
         "?offset=" + std::to_string(offset) + "&limit=" + std::to_string(albums_per_page);
}

bool is_missing_song_page(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, scheme_end);
  if (!ascii_iequal(scheme, "http") && !ascii_iequal(scheme, "https")) return false;
  std::string_view rest = url.substr(scheme_end + 3);
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view host = rest.substr(0, authority_end);
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);  // any port of the same host
  }
  std::string_view path = rest.substr(authority_end);
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  return ascii_iequal(host, service_host) && path == "/404";
}

}  // namespace quavelin
