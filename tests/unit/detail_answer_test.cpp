/*
 * Checks how the service's song details answer is parsed and how a song is then looked up in it.
 * The parameterised test wraps one song element in a realistic answer, parses it and compares the
 * four fields, where nullopt means that the value was absent or could not be used. The other two
 * tests cover matching by id and the message given when the whole answer is unusable. A bad field
 * therefore costs only that field, while a bad answer throws detail_answer_error.
 */
#include "service/detail_answer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace quavelin {
namespace {

// One song's element in the answer, its fields as given, in an answer with
// the service's noise around it.
std::string answer_with(const std::string& element) {
  // Another song comes first, with its own track and album, and the wanted id turns up again under
  // "privileges". A lookup that took the first song, or searched outside "songs", would give wrong
  // fields.
  return R"({"songs":[{"name":"别的歌","id":9,"no":1,"album":{"name":"别的专辑"}},)" + element +
         R"(],"equalizers":{},"privileges":[{"id":186016,"fee":8}],"code":200})";
}

struct details_case {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string label;
  std::string element;
  std::optional<std::string> album;
  std::optional<std::uint64_t> track;
  std::optional<int> year;
  std::optional<std::string> picture_url;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// details_case. Without it a failing case would be shown as raw bytes.
void PrintTo(const details_case& c, std::ostream* out) { *out << c.label; }

class detail_answer_reading : public ::testing::TestWithParam<details_case> {};

TEST_P(detail_answer_reading, gives_each_field_it_can_take) {
  const details_case& c = GetParam();
  const detail_answer answer = parse_detail_answer(answer_with(c.element));
  const song_details* details = details_of(answer, "186016");
  // Fatal, unlike the checks after it, because they dereference the pointer.
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->album, c.album);
  EXPECT_EQ(details->track, c.track);
  EXPECT_EQ(details->year, c.year);
  EXPECT_EQ(details->picture_url, c.picture_url);
}

// 2020-01-01 00:30 in China is still 2019 in UTC.
constexpr const char* new_year_in_china = "1577809800000";

// Publish times are milliseconds since 1970 in UTC, and the year is the one in China, eight hours
// ahead. 2020 begins there at 1577808000000, so 1577807999999 still gives 2019. The lower limit is
// just as sharp: -2177481600000 is the first moment of 1901 and gives a year, one millisecond less
// gives none. At the top, 253402300800000 already falls in the year 10000 and gives none. The
// least 64-bit value is there because negating it, or subtracting from it, would overflow.
INSTANTIATE_TEST_SUITE_P(
    answers, detail_answer_reading,
    ::testing::Values(
        details_case{"every_field",
                     R"({"name":"晴天","id":186016,"position":3,"no":3,"fee":8,"duration":269000,)"
                     R"("artists":[{"name":"周杰伦","id":6452}],"album":{"name":"叶惠美",)"
                     R"("id":18903,"picUrl":"http://p1.music.126.net/a==/10.jpg",)"
                     R"("publishTime":1059580800007,"artist":{"name":"周杰伦"}},"mMusic":null})",
                     "叶惠美", 3, 2003, "http://p1.music.126.net/a==/10.jpg"},
        details_case{"id_as_digits", R"({"id":"186016","no":1})", std::nullopt, 1, std::nullopt,
                     std::nullopt},
        details_case{
            "new_year_in_china",
            std::string(R"({"id":186016,"album":{"publishTime":)") + new_year_in_china + "}}",
            std::nullopt, std::nullopt, 2020, std::nullopt},
        details_case{"last_moment_of_a_year_in_china",
                     R"({"id":186016,"album":{"publishTime":1577807999999}})", std::nullopt,
                     std::nullopt, 2019, std::nullopt},
        details_case{"https_cover",
                     R"({"id":186016,"album":{"picUrl":"HTTPS://p2.music.126.net/b/2.jpg?x=1"}})",
                     std::nullopt, std::nullopt, std::nullopt,
                     "HTTPS://p2.music.126.net/b/2.jpg?x=1"},
        details_case{"nothing_known", R"({"id":186016})", std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt},
        details_case{"nulls",
                     R"({"id":186016,"no":null,"album":{"name":null,"picUrl":null,)"
                     R"("publishTime":null}})",
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        details_case{"empty_and_zero",
                     R"({"id":186016,"no":0,"album":{"name":"","picUrl":"","publishTime":0}})",
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        details_case{"other_types",
                     R"({"id":186016,"no":"3","album":{"name":7,"picUrl":["x"],)"
                     R"("publishTime":"1059580800007"}})",
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        details_case{"negative_and_fractions",
                     R"({"id":186016,"no":-3,"album":{"publishTime":1.0595808e12}})", std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt},
        // Before 1970 the time is negative; 1900 and before are placeholders.
        details_case{"published_in_1965", R"({"id":186016,"album":{"publishTime":-144748800000}})",
                     std::nullopt, std::nullopt, 1965, std::nullopt},
        details_case{"first_moment_of_1901_in_china",
                     R"({"id":186016,"album":{"publishTime":-2177481600000}})", std::nullopt,
                     std::nullopt, 1901, std::nullopt},
        details_case{"last_moment_of_1900_in_china",
                     R"({"id":186016,"album":{"publishTime":-2177481600001}})", std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt},
        details_case{"least_time_there_is",
                     R"({"id":186016,"album":{"publishTime":-9223372036854775808}})", std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt},
        details_case{"album_not_an_object", R"({"id":186016,"no":2,"album":"叶惠美"})",
                     std::nullopt, 2, std::nullopt, std::nullopt},
        details_case{"past_year_9999", R"({"id":186016,"album":{"publishTime":253402300800000}})",
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        details_case{"links_that_are_no_web_links",
                     R"({"id":186016,"album":{"picUrl":"file:///etc/passwd"}})", std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt},
        details_case{"link_without_a_host", R"({"id":186016,"album":{"picUrl":"http:///1.jpg"}})",
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        details_case{"link_with_a_space",
                     R"({"id":186016,"album":{"picUrl":"http://p1.music.126.net/a b.jpg"}})",
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.label; });

TEST(detail_answer, finds_a_song_by_its_id_as_number_or_digits) {
  // Ids compare as numbers once they are known to be plain digits, so "08" is found as "8" and 7
  // as "007". The rest must match nothing: "x9" is not 9, -5 is not 5, and 10.0 is a fraction type
  // in JSON, not the integer 10. Elements that are no objects or have no id are passed over
  // without spoiling the songs around them.
  const detail_answer answer = parse_detail_answer(
      R"({"songs":[{"id":7,"no":1},{"id":"08","no":2},{"id":7,"no":9},{"id":"x9","no":3},)"
      R"({"id":-5,"no":4},{"id":10.0,"no":5},"noise",null,{"no":6}],"code":200})");
  ASSERT_NE(details_of(answer, "7"), nullptr);
  EXPECT_EQ(details_of(answer, "7")->track, 1u);  // the first element of an id
  EXPECT_EQ(details_of(answer, "007")->track, 1u);
  ASSERT_NE(details_of(answer, "8"), nullptr);
  EXPECT_EQ(details_of(answer, "8")->track, 2u);
  EXPECT_EQ(details_of(answer, "9"), nullptr);
  EXPECT_EQ(details_of(answer, "5"), nullptr);
  EXPECT_EQ(details_of(answer, "10"), nullptr);
  EXPECT_EQ(details_of(answer, "186016"), nullptr);  // left out of the answer
  // An empty id is no number, not zero.
  EXPECT_EQ(details_of(answer, ""), nullptr);
}

TEST(detail_answer, an_answer_it_cannot_read_gives_the_reason) {
  struct failure_case {
    std::string body;
    std::string reason;
  };
  // The order of the checks shows in the reasons. A status other than 200 is reported even when
  // "songs" is missing, as with -460, and the service's own message text is not passed on. An
  // absent code has its own reason, but a code of the wrong type, "200" in quotes, counts as an
  // unknown format. So does a 200 whose "songs" is missing or is not an array.
  const failure_case cases[] = {
      {"<html><body>503</body></html>", "服务器返回的歌曲信息不是JSON"},
      {R"({"songs":[{"id":1)", "服务器返回的歌曲信息不是JSON"},
      {R"({"code":-460,"message":"Cheating"})", "服务器返回的歌曲信息状态码为-460"},
      {R"({"code":400,"msg":"参数错误"})", "服务器返回的歌曲信息状态码为400"},
      {R"({"songs":[]})", "服务器返回的歌曲信息没有状态码"},
      {R"({"songs":[],"code":"200"})", "服务器返回的歌曲信息格式无法识别"},
      {R"([200])", "服务器返回的歌曲信息格式无法识别"},
      {R"({"code":200})", "服务器返回的歌曲信息格式无法识别"},
      {R"({"songs":{},"code":200})", "服务器返回的歌曲信息格式无法识别"},
  };
  for (const failure_case& c : cases) {
    // Only detail_answer_error is caught: an exception of another type, such as one from the JSON
    // library, leaves the loop and fails the test.
    try {
      parse_detail_answer(c.body);
      ADD_FAILURE() << "no failure: " << c.body;
    } catch (const detail_answer_error& failure) {
      EXPECT_EQ(failure.what(), c.reason) << c.body;
    }
  }
}

}  // namespace
}  // namespace quavelin
