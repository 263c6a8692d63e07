/*
 * Checks artist_entries and song_entries, which pull name and id pairs out of web pages, and the
 * remove_every helper that cuts a path prefix out of a link. Two fixture files cover whole pages,
 * and a table of small pages built by category_page and artist_page covers one rule per row. An
 * entry that cannot be read stays in the result as an empty optional, so the expected lists check
 * positions as well as values. The last tests cover an empty page and silence on the console.
 */
#include "crawl/page_scraping.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "crawl/html_document.h"

namespace quavelin {

// This and the comparison below stand outside the unnamed namespace because GoogleTest and the
// standard containers find them through the namespace of page_entry.
void PrintTo(const page_entry& entry, std::ostream* os) {
  *os << "{\"" << entry.name << "\", \"" << entry.id << "\"}";
}
bool operator==(const page_entry& a, const page_entry& b) {
  return a.name == b.name && a.id == b.id;
}

namespace {

// Reads in binary mode so that the bytes reach the parser unchanged. A missing file is reported
// here but does not stop the test; the text is then empty, which the scraping functions answer
// with page_error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUAVELIN_TEST_DATA) + "/pages/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Stands for a list entry that lacks a usable name or link. It keeps its place between its
// neighbours.
const std::optional<page_entry> broken;

// The entries go directly under the list, which is found by its id.
std::string category_page(const std::string& entries) {
  return "<html><body><ul id=\"m-artist-box\">" + entries + "</ul></body></html>";
}
// The class must be exactly f-hide: a list with the class "f-hide x" yields no songs.
std::string artist_page(const std::string& entries) {
  return "<html><body><ul class=\"f-hide\">" + entries + "</ul></body></html>";
}

TEST(PageScraping, CategoryPageInTheServiceShape) {
  // Names and ids are compared untrimmed, down to the no-break space. The id is what the link
  // leaves once the artist prefix is cut out, so a full address keeps its host in front of the
  // number.
  const page_entries expected{
      page_entry{"周杰伦", "6452"},
      // The name comes from the second link, the id from the image link first.
      page_entry{"Simon & Garfunkel's\u00a0", "100"},
      // The service writes its name links with a space before the path; an
      // entry without an image link takes its id from there, space and all.
      page_entry{"  林俊杰 ", " 3684"},
      page_entry{"<Tag> 中", "https://music.163.com55"},
  };
  EXPECT_EQ(artist_entries(fixture("category_page.html")), expected);
  // The text is already decoded: a declared character set changes nothing.
  EXPECT_EQ(artist_entries(fixture("category_page_declares_gbk.html")), expected);
}

TEST(PageScraping, ArtistPageInTheServiceShape) {
  // Cutting the song prefix leaves the rest of the query in the id, as in 5&market=1, and the
  // spaces around a name or id remain.
  const page_entries expected{
      page_entry{"晴天", "186016"},
      page_entry{"七里香 (Live)", "186001"},
      page_entry{"Tom & Jerry's \"Song\"", "5&market=1"},
      page_entry{"  空格  ", "  9 "},
  };
  EXPECT_EQ(song_entries(fixture("artist_page.html")), expected);
}

struct scraping_case {
  const char* what;
  std::string page;
  // A plain function pointer, so that one table can hold rows for both artist_entries and
  // song_entries.
  page_entries (*scrape)(std::string_view);
  page_entries expected;
};

void PrintTo(const scraping_case& c, std::ostream* os) { *os << c.what; }

class PageScrapingCases : public testing::TestWithParam<scraping_case> {};

TEST_P(PageScrapingCases, YieldsWhatTheExpressionsSelect) {
  // The rows have no name generator, so GoogleTest numbers them; printing the description tells
  // which one failed.
  EXPECT_EQ(GetParam().scrape(GetParam().page), GetParam().expected) << GetParam().what;
}

// An entry is broken when its link has no text or no href, but an empty href is enough and gives
// an empty id. A second link beside an image link does not supply the name, since it is not the
// first among its siblings. The prefix is cut wherever it occurs: x/artist?id=/artist?id=7 becomes
// x7. Each function cuts only its own prefix, so /artist?id=3/song?id=4 read as a song becomes
// /artist?id=34. A missing list gives an empty result, not an error.
INSTANTIATE_TEST_SUITE_P(
    Table, PageScrapingCases,
    testing::Values(
        scraping_case{"no artist box",
                      "<html><body><ul><li><a href=\"/artist?id=1\">A</a></li>"
                      "</ul></body></html>",
                      artist_entries,
                      {}},
        scraping_case{"entry without a link stops where it stands",
                      category_page("<li><a href=\"/artist?id=1\">A</a></li><li><p>B</p></li>"
                                    "<li><a href=\"/artist?id=3\">C</a></li>"),
                      artist_entries,
                      {page_entry{"A", "1"}, broken, page_entry{"C", "3"}}},
        scraping_case{"link without text",
                      category_page("<li><a href=\"/artist?id=1\"><img>"
                                    "</a></li>"),
                      artist_entries,
                      {broken}},
        scraping_case{"only a first link among its siblings counts",
                      category_page("<li><a href=\"/artist?id=1\"><img></a><a href=\"/artist?"
                                    "id=2\">A</a></li>"),
                      artist_entries,
                      {broken}},
        scraping_case{
            "text without href", category_page("<li><a>A</a></li>"), artist_entries, {broken}},
        scraping_case{"first text node only",
                      category_page("<li><a href=\"/artist?id=1\">A<!-- c -->B</a></li>"),
                      artist_entries,
                      {page_entry{"A", "1"}}},
        scraping_case{"nested lists are not entries",
                      category_page("<li><a href=\"/artist?id=1\">A</a><ul><li><a href=\"/"
                                    "artist?id=2\">B</a></li></ul></li>"),
                      artist_entries,
                      {page_entry{"A", "1"}}},
        scraping_case{
            "the prefix goes wherever it stands",
            category_page("<li><a href=\"x/artist?id=/artist?id=7\">A</a></li>"
                          "<li><a href=\"/user/home?id=8\">B</a></li>"
                          "<li><a href=\"\">C</a></li>"),
            artist_entries,
            {page_entry{"A", "x7"}, page_entry{"B", "/user/home?id=8"}, page_entry{"C", ""}}},
        scraping_case{"no f-hide list",
                      "<html><body><ul class=\"f-hide x\"><li><a href=\"/song?"
                      "id=1\">S</a></li></ul></body></html>",
                      song_entries,
                      {}},
        scraping_case{"two f-hide lists in document order",
                      artist_page("<li><a href=\"/song?id=1\">S1</a></li>") +
                          "<ul class=\"f-hide\"><li><a href=\"/song?id=2\">S2</a></li></ul>",
                      song_entries,
                      {page_entry{"S1", "1"}, page_entry{"S2", "2"}}},
        scraping_case{"a song link must be a child of the entry",
                      artist_page("<li><a href=\"/song?id=1\">S1</a></li><li><span><a href=\"/"
                                  "song?id=2\">S2</a></span></li>"),
                      song_entries,
                      {page_entry{"S1", "1"}, broken}},
        scraping_case{"song prefix only",
                      artist_page("<li><a href=\"/artist?id=3/song?id=4\">"
                                  "S</a></li>"),
                      song_entries,
                      {page_entry{"S", "/artist?id=34"}}},
        scraping_case{"unclosed markup is recovered",
                      category_page("<li><a href=/artist?id=1>A &amp; B</a><li><a href=/artist?"
                                    "id=2>C"),
                      artist_entries,
                      {page_entry{"A & B", "1"}, page_entry{"C", "2"}}}));

// In the third call the prefix is found at offset 7; the parts before and after it, /artist and
// ?id=1, then join into a new prefix that is not looked at again.
TEST(PageScraping, RemovesEveryOccurrenceOnce) {
  EXPECT_EQ(remove_every("/artist?id=12", "/artist?id="), "12");
  EXPECT_EQ(remove_every("a/artist?id=b/artist?id=c", "/artist?id="), "abc");
  // A prefix that forms only after a removal stays.
  EXPECT_EQ(remove_every("/artist/artist?id=?id=1", "/artist?id="), "/artist?id=1");
  EXPECT_EQ(remove_every("", "/song?id="), "");
}

// An empty text throws, unlike a page that merely lacks the list, which gives no entries.
TEST(PageScraping, NoDocumentIsAFailure) {
  EXPECT_THROW(artist_entries(""), page_error);
  EXPECT_THROW(song_entries(""), page_error);
}

TEST(PageScraping, BrokenMarkupSaysNothingOnTheConsole) {
  // Both streams are captured before the call, since a parser may write its complaints to either.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const page_entries entries = artist_entries(
      "<html><body><ul id=\"m-artist-box\"><li><a href=\"/artist?id=1\">A</b></i>"
      "&bogus; <//></li></ul></bo dy></htm>\x01<<<");
  // Standard output is released first: GoogleTest prints failures there, and a failed check of the
  // other stream would otherwise land in the captured text.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The damage around the link must not cost the entry itself.
  EXPECT_EQ(entries.size(), 1U);
}

}  // namespace
}  // namespace quavelin
