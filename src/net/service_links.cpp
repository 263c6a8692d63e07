/*
 * Joins service_host with fixed paths and ids to build links, and recognises the address the
 * service uses for a missing song. The builders only concatenate text, while the check takes an
 * absolute URL apart and compares its scheme, host and path. Nothing is fetched here.
 */
#include "net/service_links.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "net/ascii_case.h"
#include "net/service_host.h"

namespace quavelin {

// Ids go into the links exactly as the service's own pages wrote them.

std::string category_link(int category_number) {
  return "https://" + std::string(service_host) +
         "/discover/artist/cat?id=" + std::to_string(category_number);
}

std::string artist_link(std::string_view art_id) {
  return "https://" + std::string(service_host) + "/artist?id=" + std::string(art_id);
}

std::string media_link(std::string_view song_id) {
  return "http://" + std::string(service_host) +
         "/song/media/outer/url?id=" + std::string(song_id) + ".mp3";
}

bool is_missing_song_page(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, scheme_end);
  if (!ascii_iequal(scheme, "http") && !ascii_iequal(scheme, "https")) return false;
  std::string_view rest = url.substr(scheme_end + 3);
  // With no delimiter, npos is clamped to the size, so the whole rest is the authority and the
  // path is empty.
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view host = rest.substr(0, authority_end);
  // Must come before the port cut: "u:p@host:80" becomes "host:80", then "host".
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);  // any port of the same host
  }
  std::string_view path = rest.substr(authority_end);
  // "/404?id=5" still matches, "/404/" does not.
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  return ascii_iequal(host, service_host) && path == "/404";
}

}  // namespace quavelin
