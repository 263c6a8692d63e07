#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"

namespace quavelin {

// One entry of a listing page: its link text and the id taken from its href.
struct page_entry {
  std::string name;
  std::string id;
};

// The entries of a page in document order. An entry whose link text or href
// is missing is empty: the crawl stops when it reaches it.
using page_entries = std::vector<std::optional<page_entry>>;

// The artists of a category page and the songs of an artist page, read from
// the page text (UTF-8). Throw page_error when the text yields no document.
page_entries artist_entries(std::string_view page);
page_entries song_entries(std::string_view page);

// The crawl task of one artist-category page: stores every artist listed and,
// artist by artist, every song of the artist's page, through the writer.
// Throws part-way on the first failure, with a short reason for the user, once
// what came before it is stored; what was stored stays. A page that lists no
// artist at all fails.
void get_artist(const std::string& url, catalogue_writer& catalogue);

// Stores the songs of one artist's page, in page order.
void get_art_song(catalogue_writer& catalogue, const std::vector<song_record>& songs);

// The text with every occurrence of the link prefix removed, wherever it
// stands.
std::string remove_every(std::string_view text, std::string_view prefix);

}  // namespace quavelin
