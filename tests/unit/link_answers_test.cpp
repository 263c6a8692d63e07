/*
 * Feeds hand-written JSON to the parsers of album, playlist, artist and song detail answers and
 * checks what they extract. The first tests cover answers that can be read, in both the older and
 * newer field names, with missing, repeated and wrongly typed entries and with lists past their
 * limits. Songs are first turned into plain rows, so that one comparison covers order, names and
 * album details. The last test runs one table of bad answers through all four parsers and compares
 * the text of the failure each throws.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "service/album_answer.h"
#include "service/artist_albums_answer.h"
#include "service/detail_answer.h"
#include "service/playlist_answer.h"

namespace quavelin {
namespace {

// A row as a list shows it, with what it says of the album.
struct row {
  std::string name;
  std::string id;
  std::string artists;
  // Optional, so that a missing detail differs from an empty or zero one. The empty initialisers
  // let a case give only name, id and artists when it expects no details.
  std::optional<std::string> album{};
  std::optional<std::uint64_t> track{};
  std::optional<int> year{};
  std::optional<std::string> picture_url{};
  friend bool operator==(const row&, const row&) = default;
};

// Prints a missing text as "-" and a missing number as 0. Comparison uses the fields themselves,
// so two rows that print alike can still differ.
void PrintTo(const row& r, std::ostream* out) {
  *out << r.name << "|" << r.id << "|" << r.artists << "|" << r.album.value_or("-") << "|"
       << r.track.value_or(0) << "|" << r.year.value_or(0) << "|" << r.picture_url.value_or("-");
}

// Copies only the fields that row has; anything else in a song_entry goes unchecked here.
std::vector<row> rows_of(const std::vector<song_entry>& entries) {
  std::vector<row> rows;
  for (const song_entry& e : entries) {
    rows.push_back({e.name, e.id, e.artists, e.details.album, e.details.track, e.details.year,
                    e.details.picture_url});
  }
  return rows;
}

// 2003-08-01 in China.
constexpr const char* published_2003 = "1059580800007";
const std::string cover = "http://p1.music.126.net/a==/109951163.jpg";

struct album_case {
  std::string label;
  std::string body;
  std::string name;
  std::vector<row> rows;
};

void PrintTo(const album_case& c, std::ostream* out) { *out << c.label; }

class album_answer_reading : public ::testing::TestWithParam<album_case> {};

// The vectors are compared whole, so a song too many, a lost one or a changed order fails as well
// as a wrong field.
TEST_P(album_answer_reading, gives_the_songs_in_order_with_the_albums_details) {
  const album_case& c = GetParam();
  const album_answer answer = parse_album_answer(c.body);
  EXPECT_EQ(answer.name, c.name);
  EXPECT_EQ(rows_of(answer.songs), c.rows);
}

// Left without its closing brace on purpose: each case that uses it appends the album's own
// "songs" and then closes the object.
const std::string album_object = std::string(R"({"name":"叶惠美","id":18903,"size":2,"picUrl":")") +
                                 cover + R"(","publishTime":)" + published_2003 +
                                 R"(,"artist":{"name":"周杰伦","id":6452},"company":"杰威尔")";

// Details missing from a song come from the album around it: the second new-style song has only an
// album id, yet gets name, year and picture, and the old-style song's null picture and zero time
// are likewise replaced. Entries without a usable name or a positive id are dropped, while a
// wrongly typed artist, album or track number only leaves that field empty. The id "01" adds no
// row after 1, and the first song with the id stays.
INSTANTIATE_TEST_SUITE_P(
    answers, album_answer_reading,
    ::testing::Values(
        album_case{"new_names",
                   R"({"resourceState":true,"songs":[)"
                   R"({"name":"以父之名","id":185809,"no":1,"ar":[{"id":6452,"name":"周杰伦"}],)"
                   R"("al":{"id":18903,"name":"叶惠美","picUrl":")" +
                       cover +
                       R"("},"dt":342000,"privilege":{"fee":8}},)"
                       R"({"name":"懦夫","id":185810,"no":2,"ar":[{"id":6452,"name":"周杰伦"},)"
                       R"({"id":1,"name":"方文山"}],"al":{"id":18903}}],"code":200,"album":)" +
                       album_object + R"(,"songs":[]}})",
                   "叶惠美",
                   {{"以父之名", "185809", "周杰伦", "叶惠美", 1, 2003, cover},
                    {"懦夫", "185810", "周杰伦/方文山", "叶惠美", 2, 2003, cover}}},
        album_case{"old_names_songs_inside_the_album",
                   R"({"code":200,"album":)" + album_object +
                       R"(,"songs":[{"name":"晴天","id":"186016","no":3,)"
                       R"("artists":[{"name":"周杰伦"},{"name":""},{"id":7}],)"
                       R"("album":{"name":"叶惠美","picUrl":null,"publishTime":0}}]}})",
                   "叶惠美",
                   {{"晴天", "186016", "周杰伦", "叶惠美", 3, 2003, cover}}},
        album_case{"missing_fields_and_hostile_shapes",
                   R"({"code":200,"songs":[{"name":"无编号","id":1},{"id":2},{"name":"","id":3},)"
                   R"({"name":"没有ID"},{"name":"负数","id":-4},{"name":7,"id":5},null,"歌",)"
                   R"([{"name":"数组","id":6}],{"name":"字符串歌手","id":7,"ar":"周杰伦",)"
                   R"("al":"叶惠美","no":"1"},{"name":"控制\u0001字符","id":8,"ar":[null,1]}]})",
                   "",
                   {{"无编号", "1", ""}, {"字符串歌手", "7", ""}, {"控制\x01字符", "8", ""}}},
        album_case{"repeated_songs",
                   R"({"code":200,"songs":[{"name":"一","id":1},{"name":"二","id":"01"},)"
                   R"({"name":"三","id":3}]})",
                   "",
                   {{"一", "1", ""}, {"三", "3", ""}}},
        album_case{
            "no_songs", R"({"code":200,"songs":[],"album":{"name":"空","songs":[]}})", "空", {}}),
    [](const auto& info) { return info.param.label; });

TEST(playlist_answer, names_every_song_of_track_ids_in_order_else_of_tracks) {
  // `trackIds` wins over the shorter `tracks`. Of its six entries the second 5, the one without an
  // id and the "x" are dropped, which leaves 5, 12 and 7.
  const playlist_answer full = parse_playlist_answer(
      R"({"code":200,"playlist":{"id":9,"name":"跑步","trackCount":4,"tracks":[{"id":5,)"
      R"("name":"前十首之一"}],"trackIds":[{"id":5,"v":3,"at":1},{"id":"12"},{"id":5},{"v":1},)"
      R"({"id":"x"},{"id":7}]},"privileges":[{"id":5}]})");
  EXPECT_EQ(full.name, "跑步");
  EXPECT_EQ(full.song_ids, (std::vector<std::string>{"5", "12", "7"}));

  // With `trackIds` null the ids come from `tracks`, in the order given and not sorted.
  const playlist_answer visitor = parse_playlist_answer(
      R"({"code":200,"playlist":{"name":"旧","trackIds":null,"tracks":[{"id":3},{"id":1}]}})");
  EXPECT_EQ(visitor.song_ids, (std::vector<std::string>{"3", "1"}));

  std::string many = R"({"code":200,"playlist":{"trackIds":[)";
  // Two ids more than the limit, so the last one kept must be 10000. This playlist also has no
  // name, which gives an empty one and no failure.
  for (int id = 1; id <= 10'002; ++id) {
    many += id > 1 ? "," : "";
    many += "{\"id\":" + std::to_string(id) + "}";
  }
  const playlist_answer capped = parse_playlist_answer(many + "]}}");
  EXPECT_EQ(capped.name, "");
  // Must stop the test on a wrong size, because back() on an empty vector is undefined.
  ASSERT_EQ(capped.song_ids.size(), max_listed_songs);
  EXPECT_EQ(capped.song_ids.back(), "10000");
}

TEST(artist_albums_answer, gives_the_named_albums_of_the_page_and_whether_more_follow) {
  // The middle album has no name and is dropped, so two of three remain; the id given as a string
  // is taken like a number.
  const artist_albums_answer page = parse_artist_albums_answer(
      R"({"artist":{"name":"周杰伦","id":6452,"albumSize":3},"hotAlbums":[)"
      R"({"name":"叶惠美","id":18903,"size":11,"songs":[]},{"id":18904},{"name":"七里香",)"
      R"("id":"18905"}],"more":true,"code":200})");
  EXPECT_EQ(page.name, "周杰伦");
  ASSERT_EQ(page.albums.size(), 2u);
  EXPECT_EQ(page.albums[0].id, "18903");
  EXPECT_EQ(page.albums[1].name, "七里香");
  EXPECT_TRUE(page.more);
  // Only the JSON value true means that more follow; the string "true" does not.
  EXPECT_FALSE(parse_artist_albums_answer(R"({"hotAlbums":[],"more":"true","code":200})").more);

  std::string many = R"({"code":200,"more":false,"hotAlbums":[)";
  // Half as many again as the 100 albums that are kept from one page.
  for (int id = 1; id <= 150; ++id) {
    many += id > 1 ? "," : "";
    many += R"({"name":"a","id":)" + std::to_string(id) + "}";
  }
  EXPECT_EQ(parse_artist_albums_answer(many + "]}").albums.size(), 100u);
}

TEST(detail_answer, lists_its_named_songs_in_order_in_either_generation_of_names) {
  // Mixes four songs: one in the old names, one without a name, one in the new names, and a repeat
  // of the first id under another name, which must not replace or follow the first.
  const detail_answer answer = parse_detail_list_answer(
      R"({"songs":[{"name":"晴天","id":186016,"no":3,"artists":[{"name":"周杰伦"}],)"
      R"("album":{"name":"叶惠美","publishTime":)" +
      std::string(published_2003) +
      R"(}},{"id":5,"no":1},{"name":"新","id":7,"ar":[{"name":"甲"},{"name":"乙"}],)"
      R"("al":{"name":"新专辑","picUrl":")" +
      cover + R"("}},{"name":"重复","id":"186016"}],"code":200})");
  EXPECT_EQ(rows_of(answer.entries),
            (std::vector<row>{{"晴天", "186016", "周杰伦", "叶惠美", 3, 2003, std::nullopt},
                              {"新", "7", "甲/乙", "新专辑", std::nullopt, std::nullopt, cover}}));
  // Song 5 is not listed among the entries, but its details can still be looked up by id.
  ASSERT_NE(details_of(answer, "5"), nullptr);  // details without a name still count
  EXPECT_EQ(details_of(answer, "7")->album, "新专辑");
}

// Each answer's failures, in its own words; the service's verification, its
// login pages and its "too frequent" said as what they mean.
TEST(link_answers, an_answer_it_cannot_read_gives_the_reason) {
  // One parser with what differs in its failures: `kind` goes into the message, and `list_name` is
  // the key that one case fills with an empty object. The result of `parse` is thrown away, since
  // only the exception matters.
  struct parser {
    std::string kind;
    std::function<void(const std::string&)> parse;
    std::string list_name;
  };
  const parser parsers[] = {
      {"专辑", [](const std::string& b) { parse_album_answer(b); }, "songs"},
      {"歌单", [](const std::string& b) { parse_playlist_answer(b); }, "playlist"},
      {"歌手", [](const std::string& b) { parse_artist_albums_answer(b); }, "hotAlbums"},
      {"歌曲信息", [](const std::string& b) { parse_detail_list_answer(b); }, "songs"},
  };
  for (const parser& p : parsers) {
    const std::string of = "服务器返回的" + p.kind;
    struct failure_case {
      std::string body;
      std::string reason;
    };
    // The code decides before the content does: the codes with a meaning of their own give fixed
    // words, other numbers are repeated as written. 18446744073709551156 is 2^64 - 460, so reading
    // it into a signed 64-bit number could turn it into -460 and wrongly report a verification; it
    // must come out digit for digit. In the same way 200.0 is not taken for 200. The last body
    // nests 65 arrays in an object, 66 levels.
    const failure_case cases[] = {
        {"<html><body>503</body></html>", of + "不是JSON"},
        {R"({"code":200,")", of + "不是JSON"},
        {R"({"code":-460,"message":"Cheating"})", "服务器要求验证，请稍后再试"},
        {R"({"code":-462,"data":{"url":"x"}})", "服务器要求验证，请稍后再试"},
        {R"({"code":301,"msg":"需要登录"})", "需要登录才能查看"},
        {R"({"code":20001})", "需要登录才能查看"},
        {R"({"code":405,"message":"操作频繁"})", "请求过于频繁，请稍后再试"},
        {R"({"code":406})", "请求过于频繁，请稍后再试"},
        {R"({"code":404,"msg":"不存在"})", of + "状态码为404"},
        {R"({"code":18446744073709551156})", of + "状态码为18446744073709551156"},
        {R"({"code":200.0})", of + "状态码为200.0"},
        {R"({"code":"200"})", of + "格式无法识别"},
        {R"({"songs":[]})", of + "没有状态码"},
        {R"([200])", of + "格式无法识别"},
        {R"({"code":200})", of + "格式无法识别"},
        {R"({"code":200,")" + p.list_name + R"(":{}})", of + "格式无法识别"},
        {R"({"code":200,"x":)" + std::string(65, '[') + std::string(65, ']') + "}",
         of + "格式无法识别"},
    };
    for (const failure_case& c : cases) {
      // Reaching the line after the call means nothing was thrown. An exception of another type is
      // not caught here and fails the whole test.
      try {
        p.parse(c.body);
        ADD_FAILURE() << p.kind << ": no failure: " << c.body;
      } catch (const failure& met) {
        EXPECT_EQ(met.what(), c.reason) << p.kind << ": " << c.body;
      }
    }
  }
}

}  // namespace
}  // namespace quavelin
