#include "net/service_links.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quavelin
