#include "crawl/page_scraping.h"

#include <exception>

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

void get_artist(const std::string& url, catalogue_writer& catalogue) {
  for (const auto& artist : artist_entries(url_request(url))) {
    if (!artist) throw page_error("歌手条目缺少名称或链接");
    // The artist's page is read before anything of the artist is written, so
    // the catalogue's write lock is never held across a request. The artist
    // and its songs then share one transaction, committed however the artist
    // ends: what was stored of it stays.
    page_entries songs;
    std::exception_ptr failure;
    try {
      songs = song_entries(url_request(artist_link(artist->id)));
    } catch (const std::exception& e) {
      failure = std::make_exception_ptr(page_error("歌手" + artist->id + "的页面：" + e.what()));
    }
    const commit_on_exit batch(catalogue);
    save_art_date(catalogue, {artist->name, artist->id});
    if (failure) std::rethrow_exception(failure);
    get_art_song(catalogue, {artist->name, artist->id}, songs);
  }
}

void get_art_song(catalogue_writer& catalogue, const artist_record& artist,
                  const page_entries& songs) {
  for (const auto& song : songs) {
    if (!song) throw page_error("歌手" + artist.art_id + "的页面：歌曲条目缺少名称或链接");
    save_song_date(catalogue, {song->name, song->id, artist.art_name, artist.art_id});
  }
}

}  // namespace quavelin
