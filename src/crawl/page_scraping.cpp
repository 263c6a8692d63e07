#include "crawl/page_scraping.h"

#include <exception>
#include <vector>

#include "catalogue/catalogue.h"
#include "console/failure_words.h"
#include "crawl/html_document.h"
#include "crawl/page_request.h"
#include "service/service_links.h"

namespace quavelin {
namespace {

// How one kind of listing page names its entries, their text and their link.
struct listing_shape {
  const char* entries;
  const char* name;
  const char* link;
  std::string_view link_prefix;
};

constexpr listing_shape category_page{R"(//*[@id="m-artist-box"]/li)", ".//a[1]/text()",
                                      ".//a[1]/@href", "/artist?id="};
constexpr listing_shape artist_page{R"(//ul[@class="f-hide"]/li)", "./a/text()", "./a/@href",
                                    "/song?id="};

page_entries entries_of(std::string_view page, const listing_shape& shape) {
  const html_document doc = parse_html_page(page);
  const xpath_context context = make_xpath_context(doc.get());
  page_entries entries;
  for (xmlNode* entry :
       select_nodes(context.get(), reinterpret_cast<xmlNode*>(doc.get()), shape.entries)) {
    const std::vector<xmlNode*> names = select_nodes(context.get(), entry, shape.name);
    const std::vector<xmlNode*> links = select_nodes(context.get(), entry, shape.link);
    if (names.empty() || links.empty()) {
      entries.emplace_back();
    } else {
      entries.push_back(page_entry{node_text(names.front()),
                                   remove_every(node_text(links.front()), shape.link_prefix)});
    }
  }
  return entries;
}

// One artist and the songs read from its page, as one transaction: a crash
// loses at most the artist being stored.
void store_artist(catalogue_writer& catalogue, const artist_record& artist,
                  const std::vector<song_record>& songs) {
  const commit_on_exit commit(catalogue);
  save_art_date(catalogue, artist);
  get_art_song(catalogue, songs);
}

}  // namespace

std::string remove_every(std::string_view text, std::string_view prefix) {
  std::string rest;
  rest.reserve(text.size());
  for (std::size_t at; !prefix.empty() && (at = text.find(prefix)) != std::string_view::npos;) {
    rest.append(text.substr(0, at));
    text.remove_prefix(at + prefix.size());
  }
  rest.append(text);
  return rest;
}

page_entries artist_entries(std::string_view page) { return entries_of(page, category_page); }

page_entries song_entries(std::string_view page) { return entries_of(page, artist_page); }

void get_artist(const std::string& url, catalogue_writer& catalogue) {
  const page_entries artists = artist_entries(url_request(url));
  // Every category lists artists: a page without any (the service's
  // verification page among them) is not an empty category.
  if (artists.empty()) throw page_error({.kind = failure_kind::no_artist_list});
  for (const auto& artist : artists) {
    if (!artist) throw page_error({.kind = failure_kind::artist_entry_incomplete});
    const artist_record record{artist->name, artist->id};
    // The artist's page is read whole before any of its rows is written, so
    // no write lock is held while a request waits for the network.
    page_entries songs;
    try {
      songs = song_entries(url_request(artist_link(artist->id)));
    } catch (const std::exception& e) {
      store_artist(catalogue, record, {});  // the artist stays, without songs
      throw page_error(
          {.kind = failure_kind::on_artist_page, .text = artist->id, .detail = failure_words(e)});
    }
    std::vector<song_record> listed;
    for (const auto& song : songs) {
      if (!song) {
        // The songs before the broken entry stay.
        store_artist(catalogue, record, listed);
        throw page_error({.kind = failure_kind::on_artist_page,
                          .text = artist->id,
                          .detail = failure_words({.kind = failure_kind::song_entry_incomplete})});
      }
      listed.push_back({song->name, song->id, artist->name, artist->id});
    }
    store_artist(catalogue, record, listed);
  }
}

void get_art_song(catalogue_writer& catalogue, const std::vector<song_record>& songs) {
  for (const song_record& song : songs) save_song_date(catalogue, song);
}

}  // namespace quavelin
