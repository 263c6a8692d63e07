#include "crawl/page_scraping.h"

#include "catalogue/catalogue.h"
#include "crawl/html_document.h"
#include "crawl/page_request.h"
#include "net/service_links.h"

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

void get_artist(const std::string& url) {
  for (const auto& artist : artist_entries(url_request(url))) {
    if (!artist) throw page_error("an artist entry without name or link");
    save_art_date({artist->name, artist->id});
    get_art_song(artist->name, artist->id);
  }
}

void get_art_song(const std::string& art_name, const std::string& art_id) {
  for (const auto& song : song_entries(url_request(artist_link(art_id)))) {
    if (!song) throw page_error("a song entry without name or link");
    save_song_date({song->name, song->id, art_name, art_id});
  }
}

}  // namespace quavelin
