/*
 * Checks how mpeg_audio_start judges a stream by its first bytes: MPEG audio, perhaps behind an
 * ID3 tag, something else, or too little to tell. Each row gives the bytes, the expected verdict
 * and the number that goes with it; id3 builds the tags for most tagged rows.
 */
#include "tag/mpeg_audio.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quavelin {
namespace {

using namespace std::string_literals;
using kind = audio_start::kind;

struct start_case {
  std::string label;
  // Bytes with zeros in them need the s suffix on their literal, or the string would end at the
  // first zero.
  std::string bytes;
  kind what;
  // Rows of kind other give 0 here, and it is not compared.
  std::size_t size;  // tag_size for mpeg, needed for need_more
};

void PrintTo(const start_case& c, std::ostream* out) { *out << c.label; }

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: the frame header of most songs.
const std::string frame = "\xFF\xFB\x90\x00"s;

// The size field and the body length are given apart so that they can disagree: tag_header_only
// announces 100 bytes and brings none. The revision is fixed at zero, which is why revision_ff
// spells out its bytes by hand.
std::string id3(char version, char flags, const std::string& size, std::size_t body) {
  return "ID3"s + version + '\0' + flags + size + std::string(body, '\0');
}

class mpeg_audio_start_rule : public ::testing::TestWithParam<start_case> {};

TEST_P(mpeg_audio_start_rule, decides_from_the_first_bytes) {
  const start_case& c = GetParam();
  const audio_start start = mpeg_audio_start(c.bytes);
  EXPECT_EQ(start.what, c.what);
  if (c.what == kind::mpeg) {
    // The tag's size includes its ten header bytes, and the size field carries seven bits per
    // byte: "\0\0\1\0" is 128, so the frame starts at 138. With the version 4 footer it is 10 + 5
    // + 10 = 25.
    EXPECT_EQ(start.tag_size, c.size);
  } else if (c.what == kind::need_more) {
    // This counts from the start of the stream, not from the bytes at hand. For tag_header_only it
    // is 10 + 100 + 4 = 114: header, body, and the frame header that must follow.
    EXPECT_EQ(start.needed, c.size);
  }
}

// Input is refused as soon as it cannot fit: a lone "A" is already other, while "ID" may still
// become a tag and asks for ten bytes.
INSTANTIATE_TEST_SUITE_P(
    first_bytes, mpeg_audio_start_rule,
    ::testing::Values(
        start_case{"frame_at_start", frame + "payload", kind::mpeg, 0},
        start_case{"mpeg2_layer3_22khz", "\xFF\xF3\x64\xC4"s, kind::mpeg, 0},
        start_case{"mpeg25_layer2", "\xFF\xE5\x44\x00"s, kind::mpeg, 0},
        start_case{"adts_aac_has_layer_0", "\xFF\xF1\x50\x80"s, kind::other, 0},
        start_case{"reserved_version", "\xFF\xEB\x90\x00"s, kind::other, 0},
        start_case{"bad_bit_rate", "\xFF\xFB\xF0\x00"s, kind::other, 0},
        start_case{"free_format", "\xFF\xFB\x00\x00"s, kind::other, 0},
        start_case{"reserved_sample_rate", "\xFF\xFB\x9C\x00"s, kind::other, 0},
        start_case{"reserved_emphasis", "\xFF\xFB\x90\x02"s, kind::other, 0},
        start_case{"ten_sync_bits", "\xFF\xDB\x90\x00"s, kind::other, 0},
        start_case{"v23_tag_then_frame", id3('\3', '\0', "\0\0\0\5"s, 5) + frame, kind::mpeg, 15},
        start_case{"v22_tag_then_frame", id3('\2', '\0', "\0\0\1\0"s, 128) + frame, kind::mpeg,
                   138},
        // 0x101 in syncsafe form: 2 * 128 + 1.
        start_case{"syncsafe_size", id3('\3', '\0', "\0\0\2\1"s, 257) + frame, kind::mpeg, 267},
        start_case{"v24_footer_counts", id3('\4', '\x10', "\0\0\0\5"s, 15) + frame, kind::mpeg, 25},
        start_case{"v23_tag_then_no_frame", id3('\3', '\0', "\0\0\0\5"s, 5) + "RIFF", kind::other,
                   0},
        start_case{"tag_size_not_syncsafe", id3('\3', '\0', "\0\0\0\x85"s, 5) + frame, kind::other,
                   0},
        start_case{"unknown_version", id3('\5', '\0', "\0\0\0\5"s, 5) + frame, kind::other, 0},
        start_case{"undefined_flag", id3('\3', '\x10', "\0\0\0\5"s, 5) + frame, kind::other, 0},
        start_case{"revision_ff", "ID3\3\xFF\0\0\0\0\5"s + std::string(5, '\0') + frame,
                   kind::other, 0},
        start_case{"only_begins_with_id3", "ID3" + std::string(200, 'x'), kind::other, 0},
        start_case{"flac", "fLaC\x80\0\0\x22"s, kind::other, 0},
        start_case{"m4a", "\0\0\0\x20"s + "ftypM4A ", kind::other, 0},
        start_case{"web_page", "<html>", kind::other, 0},
        start_case{"one_byte_not_sync", "A", kind::other, 0},
        start_case{"nothing_yet", "", kind::need_more, 10},
        start_case{"part_of_id3", "ID", kind::need_more, 10},
        start_case{"part_of_tag_header", "ID3\3\0"s, kind::need_more, 10},
        start_case{"part_of_frame_header", "\xFF\xFB"s, kind::need_more, 4},
        start_case{"tag_header_only", id3('\3', '\0', "\0\0\0\x64"s, 0), kind::need_more, 114},
        start_case{"tag_without_the_frame", id3('\3', '\0', "\0\0\0\5"s, 5) + "\xFF"s,
                   kind::need_more, 19}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace quavelin
