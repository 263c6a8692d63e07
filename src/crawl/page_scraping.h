#pragma once
#include <string>

namespace quavelin {

// The crawl task of one artist-category page: stores every artist listed and,
// artist by artist, every song of the artist's page. Throws part-way on the
// first failure; what was stored stays.
void get_artist(const std::string& url);

// Stores every song listed on one artist's page.
void get_art_song(const std::string& art_name, const std::string& art_id);

}  // namespace quavelin
