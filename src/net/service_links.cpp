#include "net/service_links.h"

#include <string>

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

}  // namespace quavelin
