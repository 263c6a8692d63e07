/*
 * Compares the links built for the service, character for character, with strings put together
 * from the host constant, and checks the two functions that judge an id or an address. The
 * functions under test are free functions and the tests share nothing but that constant, so their
 * order doesn't matter. The larger tests are tables of input and expected result, and their loops
 * stream the input into the failure message to tell which row failed.
 */
#include "service/service_links.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "service/service_host.h"

namespace quavelin {
namespace {

// A std::string, so that a literal can be joined to it with + in the expectations below.
const std::string host(service_host);

TEST(service_links, category_page_is_https_with_the_number_in_decimal) {
  EXPECT_EQ(category_link(1001), "https://" + host + "/discover/artist/cat?id=1001");
  // Zero and negative numbers are not rejected: the sign and digits go into the link as they are.
  EXPECT_EQ(category_link(0), "https://" + host + "/discover/artist/cat?id=0");
  EXPECT_EQ(category_link(-7), "https://" + host + "/discover/artist/cat?id=-7");
}

// What a browser requests for the page's link "/artist?id=" + id.
TEST(service_links, an_id_goes_into_its_link_as_a_browser_requests_it) {
  struct example {
    std::string id;
    std::string on_the_wire;
  };
  const example examples[] = {
      {"6452", "6452"},
      {"0012", "0012"},
      {"", ""},
      {" 6452", "6452"},                   // the service's own name links
      {"\t\n\r\f 6452 \x01\x1f", "6452"},  // controls and spaces at both ends
      {"64\t5\n2\r", "6452"},              // tabs and line breaks anywhere
      {"a b", "a%20b"},                    // inside, a space stays, encoded
      {"\"#'<>", "%22%23%27%3C%3E"},
      {"x\x01\x7fy", "x%01%7Fy"},
      {"周", "%E5%91%A8"},
      {"a&b=c%20d/e?f", "a&b=c%20d/e?f"},  // what a query holds goes as it is
  };
  for (const example& e : examples) {
    EXPECT_EQ(artist_link(e.id), "https://" + host + "/artist?id=" + e.on_the_wire) << e.id;
    // The extension follows the id after trimming and encoding, so " 6452" ends in "id=6452.mp3"
    // and an empty id in "id=.mp3".
    EXPECT_EQ(media_link(e.id),
              "http://" + host + "/song/media/outer/url?id=" + e.on_the_wire + ".mp3")
        << e.id;
  }
}

TEST(service_links, only_an_id_of_digits_goes_into_a_detail_request) {
  // The result stays text, not a number, which is why "0012" keeps its zeros.
  EXPECT_EQ(digit_song_id("186016"), "186016");
  EXPECT_EQ(digit_song_id(" 186016"), "186016");  // as the media link writes it
  EXPECT_EQ(digit_song_id("0012"), "0012");
  EXPECT_EQ(digit_song_id(""), std::nullopt);
  EXPECT_EQ(digit_song_id("18 6016"), std::nullopt);
  EXPECT_EQ(digit_song_id("186016a"), std::nullopt);
  EXPECT_EQ(digit_song_id("１８６"), std::nullopt);  // full-width digits
  EXPECT_EQ(digit_song_id("-5"), std::nullopt);
}

TEST(service_links, a_detail_request_names_the_first_id_and_all_of_them) {
  EXPECT_EQ(song_detail_link({"186016"}),
            "https://" + host + "/api/song/detail/?id=186016&ids=%5B186016%5D");
  // Order and duplicates are kept. The brackets are percent-encoded while the commas stay plain.
  EXPECT_EQ(song_detail_link({"5", "0012", "5"}),
            "https://" + host + "/api/song/detail/?id=5&ids=%5B5,0012,5%5D");
}

TEST(service_links, a_cover_link_asks_for_the_size_players_show) {
  struct example {
    std::string picture_url;
    std::string link;
  };
  const example examples[] = {
      {"http://p1.music.126.net/a==/1.jpg", "http://p1.music.126.net/a==/1.jpg?param=500y500"},
      {"https://p1.music.126.net/1.jpg?v=2", "https://p1.music.126.net/1.jpg?v=2&param=500y500"},
      {"https://p1.music.126.net/1.jpg?", "https://p1.music.126.net/1.jpg?param=500y500"},
      {"https://p1.music.126.net/1.jpg?v=2&", "https://p1.music.126.net/1.jpg?v=2&param=500y500"},
      {"https://p1.music.126.net/1.jpg#x?y", "https://p1.music.126.net/1.jpg?param=500y500#x?y"},
  };
  // The parameter joins with "?" or "&", or with neither where the address already ends in one. A
  // fragment stays last, and a "?" inside it does not count as a query.
  for (const example& e : examples) EXPECT_EQ(cover_link(e.picture_url), e.link) << e.picture_url;
}

TEST(service_links, the_missing_song_page_is_the_path_404_on_the_service_host) {
  struct example {
    std::string url;
    bool missing;
  };
  const example examples[] = {
      {"http://" + host + "/404", true},
      {"https://" + host + "/404", true},
      {"HTTP://" + host + "/404?from=song#top", true},
      {"http://" + host + ":80/404", true},
      {"http://user@" + host + "/404", true},
      {"http://" + host + "/404/", false},
      {"http://" + host + "/4044", false},
      {"http://" + host + "/x/404", false},
      {"http://" + host + "/?404", false},
      {"http://" + host + "/", false},
      {"http://" + host, false},
      {"http://m701.music.126.net/404", false},
      {"http://" + host + ".evil.test/404", false},
      {"http://evil.test/" + host + "/404", false},
      {"ftp://" + host + "/404", false},
      {"/404", false},
  };
  for (const example& e : examples) EXPECT_EQ(is_missing_song_page(e.url), e.missing) << e.url;
  std::string upper = host;
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(is_missing_song_page("http://" + upper + "/404"));
}

}  // namespace
}  // namespace quavelin
