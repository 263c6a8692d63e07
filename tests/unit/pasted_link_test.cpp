/*
 * Checks how links are read from text that a user pastes. find_pasted_link picks the first link
 * out of any text and reports it as pasted, together with a target, a short link or neither;
 * link_target_of takes a text that must be a link as a whole. The rows are built from
 * service_host, so inputs and expectations change together with it.
 */
#include "service/pasted_link.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "service/service_host.h"

namespace quavelin {
namespace {

// A std::string, so that it can be joined to literals with +.
const std::string host(service_host);

// Three outcomes are told apart: no link at all, a link that names a target or is a short link,
// and a link that is neither. No row expects both a target and a short link.
struct link_case {
  std::string text;
  std::optional<std::string> link;  // the link found; nothing: the text holds none
  // The id is text without leading zeros: id=007 is expected as "7".
  std::optional<link_target> target;
  std::optional<std::string> short_link;
};

link_target song(std::string id) { return {link_kind::song, std::move(id)}; }
link_target album(std::string id) { return {link_kind::album, std::move(id)}; }
// Links to /discover/toplist are expected to give this kind as well.
link_target playlist(std::string id) { return {link_kind::playlist, std::move(id)}; }
link_target artist(std::string id) { return {link_kind::artist, std::move(id)}; }

// A link that the whole text is, of one of the forms.
link_case form(const std::string& text, link_target target) {
  return {text, text, std::move(target), std::nullopt};
}

// A link that the whole text is, of none of the forms.
link_case unknown(const std::string& text) { return {text, text, std::nullopt, std::nullopt}; }

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Capitals are accepted in the scheme and the host but not in the path: /Song?id=12 has no target.
// A wrong path, a port or a foreign subdomain still yields the link's text, only without a target.
TEST(pasted_link, every_form_share_texts_short_links_and_texts_without_a_link) {
  // The one subdomain the rows accept; the same song link under "x." is found but names nothing.
  const std::string y = "y." + host;
  const link_case cases[] = {
      // Every form, with each kind.
      form("https://" + host + "/#/song?id=186016", song("186016")),
      form("https://" + host + "/song?id=186016", song("186016")),
      form("https://" + host + "/song/186016", song("186016")),
      form("https://" + y + "/m/song?id=186016", song("186016")),
      form("https://" + y + "/m/song/186016", song("186016")),
      form("http://" + host + "/#/album?id=18903", album("18903")),
      form(host + "/album/18903", album("18903")),
      form("HTTPS://" + y + "/m/album?id=18903", album("18903")),
      form("https://" + host + "/#/playlist?id=3778678", playlist("3778678")),
      form("https://" + host + "/playlist/3778678", playlist("3778678")),
      form(y + "/m/playlist?id=3778678", playlist("3778678")),
      form("https://" + host + "/#/artist?id=6452", artist("6452")),
      form("https://" + host + "/m/artist/6452", artist("6452")),
      form("https://" + host + "/#/discover/toplist?id=19723756", playlist("19723756")),
      form("https://" + host + "/discover/toplist?id=3778678", playlist("3778678")),
      // Other parameters, a trailing slash, a fragment; the host in capitals.
      form("https://" + y + "/m/playlist?userid=32953014&id=2829816518&uct2=U2FsdGVk",
           playlist("2829816518")),
      form("https://" + host + "/song?id=186016&userid=1#comment", song("186016")),
      form("https://" + host + "/song/186016/", song("186016")),
      form("https://" + host + "/song/?id=186016", song("186016")),
      form("https://" + host + "/song?id=186016/", song("186016")),
      form("https://" + host + "/#/song?id=186016#x", song("186016")),
      form("https://" + upper(host) + "/song?id=007", song("7")),
      // The share texts of the app: the link ends at a space or at a
      // character outside printable ASCII.
      {"分享周杰伦的单曲《晴天》: https://" + y + "/m/song/186016 (来自@网易云音乐)",
       "https://" + y + "/m/song/186016", song("186016"), std::nullopt},
      {"分享歌单《跑步》https://" + y + "/m/playlist?id=123&userid=9（@网易云音乐）",
       "https://" + y + "/m/playlist?id=123&userid=9", playlist("123"), std::nullopt},
      {"歌曲:https://" + host + "/#/song?id=5\t!", "https://" + host + "/#/song?id=5", song("5"),
       std::nullopt},
      {"看这个" + host + "/album?id=9了", host + "/album?id=9", album("9"), std::nullopt},
      // Without a scheme just before it, the link starts at the host.
      {"https://evil.test/" + host + "/song?id=12", host + "/song?id=12", song("12"), std::nullopt},
      // Short links, which name nothing until asked.
      {"分享《晴天》https://163cn.tv/zB8fS6x (来自@网易云音乐)", "https://163cn.tv/zB8fS6x",
       std::nullopt, "https://163cn.tv/zB8fS6x"},
      {"http://163CN.LINK/a-b_9/?x=1", "http://163CN.LINK/a-b_9/?x=1", std::nullopt,
       "https://163cn.link/a-b_9"},
      {"163cn.tv/Qx1", "163cn.tv/Qx1", std::nullopt, "https://163cn.tv/Qx1"},
      // The service's host, but none of the forms.
      unknown("https://" + host + "/"),
      unknown("https://" + host),
      unknown(host),
      unknown("https://" + host + "/user/home?id=1"),
      unknown("https://" + host + "/song?id="),
      unknown("https://" + host + "/song?id=12a"),
      unknown("https://" + host + "/song?sid=12"),
      unknown("https://" + host + "/song/12/34"),
      unknown("https://" + host + "/Song?id=12"),
      unknown("https://" + host + "/#/m/song?id=12"),
      unknown("https://" + host + "/#/song/12"),
      unknown("https://" + host + "/m/discover/toplist?id=12"),
      unknown("https://" + host + "/song?id=123456789012345678901"),
      unknown("https://" + host + ":443/song?id=12"),
      unknown("ftp://" + host + "/song?id=12"),
      unknown("https://x." + host + "/song?id=12"),
      unknown("https://" + host + ".evil.test/song?id=12"),
      unknown("https://163cn.tv/"),
      unknown("https://163cn.tv/a/b"),
      unknown("https://163cn.tv/%41"),
      unknown("https://163cn.tvx/abc"),
      // No link at all.
      {"周杰伦", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"music163com 163cn", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const link_case& c : cases) {
    const std::optional<pasted_link> found = find_pasted_link(c.text);
    // Stops the whole test at the first mismatch, so later rows go unchecked then. It also ensures
    // that c.link holds a value wherever it is read below. The row's text is added to each message
    // because all rows share one test.
    ASSERT_EQ(found.has_value(), c.link.has_value()) << c.text;
    // Rows without a link end here; reading through the empty optional below would be undefined.
    if (!found) continue;
    EXPECT_EQ(found->text, *c.link) << c.text;
    // Compares the optionals themselves, so a row without a target fails if one is reported.
    EXPECT_EQ(found->target, c.target) << c.text;
    EXPECT_EQ(found->short_link, c.short_link) << c.text;
  }
}

TEST(pasted_link, the_first_link_of_a_text_counts) {
  const std::optional<pasted_link> found =
      find_pasted_link("163cn.tv/abc 又见 https://" + host + "/song?id=1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "163cn.tv/abc");
  EXPECT_EQ(found->short_link, "https://163cn.tv/abc");
}

TEST(pasted_link, a_short_links_target_is_read_as_a_whole_link) {
  EXPECT_EQ(link_target_of("https://y." + host + "/m/song?id=186016&uct2=x&dlt=0846"),
            song("186016"));
  // A short link has no target of its own, so one that leads to another short link gives nothing.
  EXPECT_EQ(link_target_of("https://163cn.tv/zB8fS6x"), std::nullopt);
  EXPECT_EQ(link_target_of("orpheus://song/186016"), std::nullopt);
  // Where find_pasted_link would end the link at the space, here the extra word makes the whole
  // text unreadable.
  EXPECT_EQ(link_target_of("https://" + host + "/song?id=1 more"), std::nullopt);
}

}  // namespace
}  // namespace quavelin
