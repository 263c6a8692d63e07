// Answers whose own ID3v2 tag is made to hurt: each is saved with the
// answer's readable frames and nothing more, whatever its tag holds.
#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "console_redirect.h"
#include "download/song_download.h"
#include "service/service_links.h"
#include "song_bytes.h"
#include "tag/id3v2_frames.h"
#include "tag/mpeg_audio.h"
#include "tag/song_tag.h"

namespace quavelin {
namespace {

using namespace std::string_literals;
using testing::mpeg_frames;
using testing::read_file;

// Writes the value's low byte last and works towards the front, giving big-endian order:
// be32(1000) is 00 00 03 E8. A v2.3 tag writes its frame sizes this way.
std::string be32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 3; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = char(value & 0xFF);
  return bytes;
}

// Puts seven bits in each byte and leaves the top bit clear, so a size can never look like the
// 0xFF that starts an MPEG frame: syncsafe(1000) is 00 00 07 68, since 7 * 128 + 104 = 1000. Four
// bytes hold 28 bits; higher ones are lost. Below 128 the result equals be32's.
std::string syncsafe(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 3; i >= 0; --i, value >>= 7) bytes[static_cast<std::size_t>(i)] = char(value & 0x7F);
  return bytes;
}

// A frame of a v2.3 (or, with `v24`, a v2.4) tag.
std::string frame(const std::string& id, const std::string& body, std::uint16_t flags = 0,
                  bool v24 = false) {
  // The size counts the body alone, not the ten header bytes. Whatever the flags announce ahead of
  // the content, such as a length or a group byte, must already be in `body`.
  const auto size = static_cast<std::uint32_t>(body.size());
  return id + (v24 ? syncsafe(size) : be32(size)) + char(flags >> 8) + char(flags & 0xFF) + body;
}

// The leading zero names ISO-8859-1 as the encoding of a text frame. The s suffix matters here and
// below: without it a literal would end at its first zero byte.
std::string latin1(const std::string& text) { return "\0"s + text; }

// A zero after every 0xFF.
std::string unsynchronised(const std::string& bytes) {
  // A 0xFF at the very end gets its zero too. Where this is applied matters: the v2.3 case passes
  // a whole frame through it, so the frame's size counts the bytes before the zeros went in, while
  // the v2.4 case passes only the body, so the size counts them.
  std::string out;
  for (const char byte : bytes) {
    out.push_back(byte);
    if (byte == '\xFF') out.push_back('\0');
  }
  return out;
}

// A whole tag around `frames` (and an extended header, when given).
std::string tag(int version, std::uint8_t flags, const std::string& frames,
                const std::string& footer_or_padding = "") {
  const auto size = static_cast<std::uint32_t>(frames.size() + footer_or_padding.size());
  std::string header = "ID3"s + char(version) + '\0' + char(flags);
  // The size leaves out both the header and the footer, so the tag is 20 bytes longer than it
  // says. In this branch `footer_or_padding` is not written.
  if (flags & 0x10) {  // a footer: the header again, "3DI" in front, after the frames
    return header + syncsafe(static_cast<std::uint32_t>(frames.size())) + frames + "3DI" +
           char(version) + '\0' + char(flags) + syncsafe(static_cast<std::uint32_t>(frames.size()));
  }
  return header + syncsafe(size) + frames + footer_or_padding;
}

// A zlib stream that holds `text` in one stored block.
std::string zlib_stored(const std::string& text) {
  // The two running sums of Adler-32, which ends a zlib stream in big-endian order with `b` in the
  // upper half. A wrong sum would let a reader reject the frame as damaged instead of for being
  // compressed.
  std::uint32_t a = 1, b = 0;
  for (const char c : text) {
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  const auto size = static_cast<std::uint16_t>(text.size());
  // After the two-byte zlib header, 01 marks the last block and says it is stored. Its length and
  // the complement of that length follow, low byte first: six bytes of text give 06 00 F9 FF. The
  // length has 16 bits, so `text` must stay below 65536 bytes.
  return "\x78\x01\x01"s + char(size & 0xFF) + char(size >> 8) + char(~size & 0xFF) +
         char((~size >> 8) & 0xFF) + text + be32((b << 16) | a);
}

// Chapters, each holding the next, `depth` deep.
std::string nested_chapters(int depth) {
  // Built from the outside in with a flat loop, so the depth costs no stack here. A chapter takes
  // 28 bytes, ten of header and 18 of `body_head`, and its size covers its own 18 and all the
  // chapters within. With a depth of 2 the outer one says 18 + 28 = 46 and the inner one 18, 56
  // bytes in all.
  std::string frames;
  const std::string body_head = "c\0"s + std::string(16, '\0');
  for (int level = depth - 1; level >= 0; --level) {
    const auto inner = static_cast<std::uint32_t>(level) * 28;
    frames +=
        "CHAP" + be32(static_cast<std::uint32_t>(body_head.size()) + inner) + "\0\0"s + body_head;
  }
  return frames;
}

const std::string album = frame("TALB", latin1("Album"));
// Holds 0xFF before a zero, before 0xE0 and at the end, the places where unsynchronisation has to
// add a zero. Undoing it once too often or not at all changes these bytes.
const std::string picture_bytes = "\x89PNG\xFF\x00\xFF\xE0\xFF"s;
// The library shows this v2.3 year under the v2.4 id TDRC, which is why the expected frames name
// that id.
const std::string year = frame("TYER", latin1("2003"));

struct hostile_case {
  std::string label;
  std::string own_tag;
  // The answer's frames the saved tag keeps, by id, as the library shows them.
  std::map<std::string, std::string> kept;
};

// Found by the test library through the argument's namespace; it prints the label in place of the
// object's raw bytes.
void PrintTo(const hostile_case& c, std::ostream* out) { *out << c.label; }

class hostile_tags : public ::testing::TestWithParam<hostile_case> {
 protected:
  // Made before the test's body and destroyed after it, so it outlasts the song that the body
  // saves and reads back by a bare, relative name.
  testing::scratch_directory dir_;
};

// Runs one answer through the download as it would arrive, then checks the saved file twice: its
// audio byte for byte, and its tag as TagLib reads it.
TEST_P(hostile_tags, leave_only_the_readable_frames) {
  const hostile_case& c = GetParam();
  const std::string audio = mpeg_frames(5);
  const std::string body = c.own_tag + audio;
  song_download song("42", "歌", "手", {});
  // Says that the song has no lyric, so no lyrics frame of ours turns up among the frames compared
  // below, and `ours_alone` is measured with empty lyrics to match.
  song.take_lyric_answer(R"({"nolyric":true,"code":200})");
  const http_sink sink = song.media_sink();
  // The announced length covers the answer's tag and its audio together, exactly what is then
  // delivered in one piece.
  sink.head({.status = 200, .content_type = "audio/mpeg", .content_length = body.size()});
  sink.data(body);
  EXPECT_EQ(song.finish(), std::vector<std::string>{"歌-手.mp3下载完成！"});

  const std::string saved = read_file("歌-手.mp3");
  const std::size_t tag_size = id3v2_tag_size(saved).value_or(0);
  // Stops the test here when there is no tag, since everything below reads one.
  ASSERT_GT(tag_size, 0u);
  // Catches a wrong measure of the answer's tag: too short leaves tag bytes in front of the audio,
  // too long eats into it. Compared inside EXPECT_TRUE so that a failure does not print the binary
  // audio.
  EXPECT_TRUE(saved.substr(tag_size) == audio);
  EXPECT_TRUE(is_whole_song_from("歌-手.mp3", song_page_link("42")));
  // Never more than the answer and our own frames: a tag of ours alone is
  // what an answer without a tag gets.
  const std::size_t ours_alone = merged_tag("", {.title = "歌",
                                                 .artist = "手",
                                                 .page_link = song_page_link("42"),
                                                 .lyrics = {},
                                                 .audio_size = std::to_string(audio.size())})
                                     .bytes.size();
  EXPECT_LE(saved.size(), body.size() + ours_alone);

  // Only the tag's bytes are given to the library, and `false` tells it not to look for audio
  // properties. The file works through a pointer to the stream, so the stream must be declared
  // first to outlive it.
  TagLib::ByteVector data(saved.data(), static_cast<unsigned>(tag_size));
  TagLib::ByteVectorStream stream(data);
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  ASSERT_NE(file.ID3v2Tag(), nullptr);
  std::map<std::string, std::string> kept;
  for (const auto* frame : file.ID3v2Tag()->frameList()) {
    const std::string id(frame->frameID().data(), frame->frameID().size());
    // The frames we write ourselves are left out, so a case cannot show through `kept` what became
    // of an answer's own title, artist, link or size.
    if (id == "TIT2" || id == "TPE1" || id == "WOAF" || id == "TSIZ") continue;
    // A picture's text form does not hold its bytes, so pictures are compared as type and data.
    // Other frames are compared as UTF-8, which is why a Latin-1 FF E0 is expected as C3 BF C3 A0.
    const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
    kept[id] = picture ? picture->mimeType().to8Bit() + ":" +
                             std::string(picture->picture().data(), picture->picture().size())
                       : frame->toString().to8Bit(true);
  }
  EXPECT_EQ(kept, c.kept);
}

// Sizes in the cases are exact unless the label says otherwise. The extended headers both say 6,
// but v2.3 leaves the four size bytes out of that count and v2.4 includes them, so they take ten
// and six bytes. In the frame with its length, seven bytes 00 A l b FF 00 E0 shrink to the
// announced six. The group byte 01 ahead of "Comp" must not reach the text. v2.2 has three-letter
// ids and three-byte sizes; a compressed v2.2 tag gives no frames at all.
INSTANTIATE_TEST_SUITE_P(
    answers, hostile_tags,
    ::testing::Values(
        // The library reads chapters within chapters by calling itself.
        hostile_case{"chapters_nested_20000_deep",
                     tag(3, 0, album + nested_chapters(20000)),
                     {{"TALB", "Album"}}},
        hostile_case{"table_of_contents",
                     tag(3, 0,
                         frame("CTOC",
                               "t\0\x03\x01"s
                               "c\0"s) +
                             album),
                     {{"TALB", "Album"}}},
        hostile_case{
            "compressed_v23",
            tag(3, 0, frame("TCOM", be32(6) + zlib_stored(latin1("Bomb!")), 0x0080) + album),
            {{"TALB", "Album"}}},
        hostile_case{"compressed_v24",
                     tag(4, 0,
                         frame("TCOM", syncsafe(6) + zlib_stored(latin1("Bomb!")), 0x0009, true) +
                             frame("TALB", latin1("Album"), 0, true)),
                     {{"TALB", "Album"}}},
        hostile_case{"encrypted",
                     tag(3, 0, frame("TCOM", "\x80"s + latin1("x"), 0x0040) + album),
                     {{"TALB", "Album"}}},
        hostile_case{"a_size_past_the_end",
                     tag(3, 0, album + "TCOM" + be32(1000) + "\0\0"s + latin1("short")),
                     {{"TALB", "Album"}}},
        hostile_case{"v23_extended_header",
                     tag(3, 0x40, be32(6) + "\0\0"s + be32(0) + album + year),
                     {{"TALB", "Album"}, {"TDRC", "2003"}}},
        hostile_case{
            "v24_extended_header",
            tag(4, 0x40, syncsafe(6) + "\x01\x00"s + frame("TALB", latin1("Album"), 0, true)),
            {{"TALB", "Album"}}},
        hostile_case{
            "v24_footer",
            tag(4, 0x10,
                frame("TALB", latin1("Album"), 0, true) + frame("TDRC", latin1("2003"), 0, true)),
            {{"TALB", "Album"}, {"TDRC", "2003"}}},
        hostile_case{
            "v23_unsynchronised",
            tag(3, 0x80, unsynchronised(frame("APIC", "\0image/png\0\x03\0"s + picture_bytes))),
            {{"APIC", "image/png:" + picture_bytes}}},
        hostile_case{"v24_frame_unsynchronised_with_its_length",
                     tag(4, 0,
                         frame("TALB", syncsafe(6) + "\0Alb\xFF\x00\xE0"s, 0x0003, true) +
                             frame("TCOM", "\x01"s + latin1("Comp"), 0x0040, true) +
                             frame("TPE2", latin1("dropped once the tag changes"), 0x4000, true)),
                     {{"TALB", "Alb\xC3\xBF\xC3\xA0"}, {"TCOM", "Comp"}}},
        // The tag's own flag: every frame unsynchronised, said again by one.
        hostile_case{
            "v24_tag_unsynchronised",
            tag(4, 0x80,
                frame("APIC", unsynchronised("\0image/png\0\x03\0"s + picture_bytes), 0, true) +
                    frame("TALB", syncsafe(6) + "\0Alb\xFF\x00\xE0"s, 0x0003, true)),
            {{"APIC", "image/png:" + picture_bytes}, {"TALB", "Alb\xC3\xBF\xC3\xA0"}}},
        hostile_case{"v22",
                     tag(2, 0,
                         "TAL\0\0\x06"s + latin1("Album") + "CRM\0\0\x02xx"s +
                             "PIC\0\0\x0A\0PNG\x03\0PNG!"s),
                     {{"TALB", "Album"}, {"APIC", "image/png:PNG!"}}},
        hostile_case{"v22_compressed", tag(2, 0x40, "TAL\0\0\x06"s + latin1("Album")), {}},
        hostile_case{
            "frames_a_v23_tag_cannot_hold",
            tag(4, 0,
                frame("TDRL", latin1("2003"), 0, true) + frame("XYZW", latin1("x"), 0, true) +
                    frame("TALB", latin1("Album"), 0, true)),
            {{"TALB", "Album"}}}),
    [](const auto& info) { return info.param.label; });

// A tag of the largest size we merge, all of it the smallest frames there
// are: the library, which writes each frame larger than that, sees only the
// first thousand.
TEST(hostile_tag, of_the_most_frames_there_can_be_stays_small) {
  // The loop stops while ten bytes are still free, the room for the header that tag() puts in
  // front, so the whole tag stays within max_answer_tag.
  std::string frames;
  const std::string tiny = frame("TXXX", "\0"s);
  while (frames.size() + tiny.size() <= max_answer_tag - 10) frames += tiny;
  const std::string own = tag(3, 0, frames);
  const merged_song_tag merged = merged_tag(
      own, {.title = "t", .artist = "a", .page_link = "l", .lyrics = {}, .audio_size = "1"});
  // `tiny` is 11 bytes, so the limit is 22000 bytes: room for a thousand frames at twice their
  // size, our own frames included.
  EXPECT_LE(merged.bytes.size(), 1000 * tiny.size() * 2);
  // When the scan gives nothing, the empty default turns that into a count of 0 and a plain
  // failure, not an exception.
  const id3v2_frames scanned = safe_id3v2_frames(own).value_or(id3v2_frames{});
  EXPECT_EQ(scanned.frames.size(), 1000u);
}

// The scan keeps a kind only when the library, reading the safe tag, keeps
// it too: one frame of every kind v2.3 defines, and each the scan keeps is in
// the saved tag (but those ours take the place of).
TEST(hostile_tag, every_kind_the_scan_keeps_reaches_the_saved_tag) {
  const std::string v23_kinds[] = {
      "AENC", "APIC", "COMM", "COMR", "ENCR", "EQUA", "ETCO", "GEOB", "GRID", "IPLS", "LINK",
      "MCDI", "MLLT", "OWNE", "PRIV", "PCNT", "POPM", "POSS", "RBUF", "RVAD", "RVRB", "SYLT",
      "SYTC", "TALB", "TBPM", "TCOM", "TCON", "TCOP", "TDAT", "TDLY", "TENC", "TEXT", "TFLT",
      "TIME", "TIT1", "TIT2", "TIT3", "TKEY", "TLAN", "TLEN", "TMED", "TOAL", "TOFN", "TOLY",
      "TOPE", "TORY", "TOWN", "TPE1", "TPE2", "TPE3", "TPE4", "TPOS", "TPUB", "TRCK", "TRDA",
      "TRSN", "TRSO", "TSIZ", "TSRC", "TSSE", "TYER", "TXXX", "UFID", "USER", "USLT", "WCOM",
      "WCOP", "WOAF", "WOAR", "WOAS", "WORS", "WPAY", "WPUB", "WXXX"};
  std::string frames;
  for (const std::string& id : v23_kinds) {
    // Each kind gets a body of its family's shape: encoded text that is also a valid year, a bare
    // link without an encoding byte, or zero-ended strings followed by eight more bytes for the
    // kinds that carry data.
    const std::string body = id[0] == 'T'   ? latin1("1965")
                             : id[0] == 'W' ? "http://example.invalid/"s
                                            : "\0abc\0def\0"s + std::string(8, '\x01');
    frames += frame(id, body);
  }
  const std::string own = tag(3, 0, frames);
  const std::string ours[] = {"TIT2", "TPE1", "WOAF", "TSIZ"};
  std::vector<std::string> scanned;
  // value_or returns a new object, and the loop keeps it alive because it is bound through its
  // member `frames`.
  for (const id3v2_frame& kept : safe_id3v2_frames(own).value_or(id3v2_frames{}).frames) {
    if (std::find(std::begin(ours), std::end(ours), kept.id) == std::end(ours)) {
      scanned.push_back(kept.id);
    }
  }
  // 74 kinds less 3 and less our 4 leaves 67. Without this count a scan that kept nothing would
  // pass, as the last loop would have nothing to check.
  EXPECT_EQ(scanned.size(), std::size(v23_kinds) - 3 - std::size(ours));  // not RVAD, EQUA, TRDA
  const merged_song_tag merged = merged_tag(
      own, {.title = "t", .artist = "a", .page_link = "l", .lyrics = {}, .audio_size = "1"});
  std::vector<std::string> saved;
  for (const id3v2_frame& kept : safe_id3v2_frames(merged.bytes).value_or(id3v2_frames{}).frames) {
    saved.push_back(kept.id);
  }
  // Checked one way only: the saved tag also holds our own frames, which `scanned` leaves out.
  for (const std::string& id : scanned) {
    EXPECT_NE(std::find(saved.begin(), saved.end(), id), saved.end()) << id;
  }
}

}  // namespace
}  // namespace quavelin
