#include "net/service_links.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "net/service_host.h"

namespace quavelin {
namespace {

const std::string host(service_host);

TEST(service_links, category_page_is_https_with_the_number_in_decimal) {
  EXPECT_EQ(category_link(1001), "https://" + host + "/discover/artist/cat?id=1001");
  EXPECT_EQ(category_link(0), "https://" + host + "/discover/artist/cat?id=0");
  EXPECT_EQ(category_link(-7), "https://" + host + "/discover/artist/cat?id=-7");
}

TEST(service_links, artist_page_is_https_with_the_id_unchanged) {
  EXPECT_EQ(artist_link("6452"), "https://" + host + "/artist?id=6452");
  EXPECT_EQ(artist_link("0012"), "https://" + host + "/artist?id=0012");
  EXPECT_EQ(artist_link("a b&c%20#d"), "https://" + host + "/artist?id=a b&c%20#d");
  EXPECT_EQ(artist_link(""), "https://" + host + "/artist?id=");
}

TEST(service_links, media_link_is_plain_http_with_mp3_in_the_id_value) {
  EXPECT_EQ(media_link("186016"), "http://" + host + "/song/media/outer/url?id=186016.mp3");
  EXPECT_EQ(media_link("1 2%3"), "http://" + host + "/song/media/outer/url?id=1 2%3.mp3");
  EXPECT_EQ(media_link(""), "http://" + host + "/song/media/outer/url?id=.mp3");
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
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(is_missing_song_page("http://" + upper + "/404"));
}

}  // namespace
}  // namespace quavelin
