#include "download/song_file_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quavelin {
namespace {

struct name_case {
  std::string label;
  std::string song;
  std::string artist;
  std::string file;
};

// Keeps the raw bytes out of test listings.
void PrintTo(const name_case& c, std::ostream* out) { *out << c.label; }

class song_file_name_rule : public ::testing::TestWithParam<name_case> {};

TEST_P(song_file_name_rule, gives_the_expected_file_name) {
  const name_case& c = GetParam();
  EXPECT_EQ(song_file_name(c.song, c.artist), c.file);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    names, song_file_name_rule,
    ::testing::Values(
        name_case{"plain", "晴天", "周杰伦", "晴天-周杰伦.mp3"},
        // Every reserved sign becomes one underscore, in both names.
        name_case{"reserved_signs", R"(a/b\c:d*e?f"g<h>i|j)", "x/y", "a_b_c_d_e_f_g_h_i_j-x_y.mp3"},
        name_case{"parent_path", "../../etc/passwd", "..", ".._.._etc_passwd-...mp3"},
        name_case{"dot_dot", "..", "", "..-.mp3"}, name_case{"empty", "", "", "-.mp3"},
        name_case{"leading_dash", "-rf", "歌手", "-rf-歌手.mp3"},
        // C0 controls, NUL included, DEL and the C1 controls (two bytes each in UTF-8).
        name_case{"controls", "a\tb\nc\rd"s + '\0' + "e\x1f", "f\x7fg\u0085h\u009fi",
                  "a_b_c_d_e_-f_g_h_i.mp3"},
        // Characters that only look alike, or sit next to the controls, are kept.
        name_case{"look_alikes", "／＼：＊？＂＜＞｜", "\u00a0\u00c2\u2028",
                  "／＼：＊？＂＜＞｜-\u00a0\u00c2\u2028.mp3"},
        // Spaces, dots and other punctuation are valid names already.
        name_case{"punctuation", " Love Story (Taylor's Version). ", "A & B; 'C'",
                  " Love Story (Taylor's Version). -A & B; 'C'.mp3"},
        // Bytes that are not UTF-8 are no control characters; a lone C2 at the end is kept.
        name_case{"not_utf8", "\xff\xfe\xc2", "\xc2", "\xff\xfe\xc2-\xc2.mp3"},
        // A name Windows would open as a device (its part before the first
        // dot, trailing spaces aside) gains an underscore in front.
        name_case{"device_con", "CON.live", "x", "_CON.live-x.mp3"},
        name_case{"device_lower_with_spaces", "aux  .mix", "y", "_aux  .mix-y.mp3"},
        name_case{"device_ports", "com7.", "z", "_com7.-z.mp3"},
        name_case{"device_superscript", "LPT\u00b2.x", "", "_LPT\u00b2.x-.mp3"},
        name_case{"device_like_but_not", "COM10.x", "CONSOLE", "COM10.x-CONSOLE.mp3"},
        name_case{"device_after_a_space", " PRN.x", "", " PRN.x-.mp3"}),
    [](const ::testing::TestParamInfo<name_case>& info) { return info.param.label; });

}  // namespace
}  // namespace quavelin
