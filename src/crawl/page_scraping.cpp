#include "crawl/page_scraping.h"

#include <stdexcept>

namespace quavelin {

void get_artist(const std::string&)  { throw std::logic_error("not built yet"); }

void get_art_song(const std::string&, const std::string&)  { throw std::logic_error("not built yet"); }

}  // namespace quavelin
