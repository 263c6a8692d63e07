/*
 * Plays the part of the HTTP client for a song_download and then inspects the files left in the
 * working directory. The order of calls is fixed: the lyric answer or its failure first, then the
 * sink's head, its data in pieces, and finish, which returns the lines to show or throws
 * song_unavailable. File names are relative, so each test holds a scratch_directory for as long as
 * it runs. Saved tags are read back through TagLib, and is_whole_song_from is tried on the same
 * files, since it depends on the link and size frames the download wrote.
 */
#include "download/song_download.h"

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/privateframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console_redirect.h"
#include "service/service_host.h"
#include "service/service_links.h"
#include "song_bytes.h"
#include "tag/mpeg_audio.h"
#include "tag/song_tag.h"

namespace quavelin {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::mpeg_frames;
using testing::read_file;
using testing::scratch_directory;

// The length goes along with the pointer, so the zero bytes common in ID3v2 data do not end the
// string early.
std::string bytes_of(const TagLib::ByteVector& data) { return {data.data(), data.size()}; }

// Eight signature bytes and 3,000 of filler. It is only compared byte for byte, so it need not be
// a picture that decodes.
const std::string cover = "\x89PNG\r\n\x1a\n"s + std::string(3000, '\x5A');

// A tag as other tools write them: a title in a legacy code page (GBK bytes
// marked Latin-1), an album, a year, a cover picture and a link of their own.
std::string own_tag(int version) {
  TagLib::ID3v2::Tag tag;
  auto text = [&](const char* id, const TagLib::String& value, TagLib::String::Type type) {
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(id, type);
    frame->setText(value);
    // The tag takes ownership of its frames and deletes them, so the unique_ptr has to release
    // this one or it would be freed twice.
    tag.addFrame(frame.release());
  };
  text("TIT2", TagLib::String("\xBE\xC9\xB1\xEA\xCC\xE2", TagLib::String::Latin1),
       TagLib::String::Latin1);
  text("TALB", TagLib::String("旧专辑", TagLib::String::UTF8), TagLib::String::UTF16);
  // ID3v2.4 replaced the year frame TYER with TDRC, so the frame has to match the version rendered
  // at the end.
  text(version == 4 ? "TDRC" : "TYER", "2003", TagLib::String::Latin1);
  auto picture = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
  picture->setMimeType("image/png");
  picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  picture->setPicture(TagLib::ByteVector(cover.data(), static_cast<unsigned>(cover.size())));
  tag.addFrame(picture.release());
  auto link = std::make_unique<TagLib::ID3v2::UrlLinkFrame>(TagLib::ByteVector("WOAF"));
  link->setUrl("http://example.invalid/old");
  tag.addFrame(link.release());
  // The rendered bytes begin with the tag's own header, so a case can put them straight in front
  // of the audio.
  return bytes_of(tag.render(version == 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3));
}

// An ID3v1 tag is exactly 128 bytes at the end of a file: 3 + 30 + 30 + 30 + 4 + 30 + 1. It
// belongs to what follows the ID3v2 tag, so the download must keep it and count it in the size.
const std::string id3v1 = "TAG" + std::string(30, 'T') + std::string(30, 'A') +
                          std::string(30, 'L') + "2003" + std::string(30, '\0') + "\x0c";

struct media_case {
  std::string label;
  std::string own_tag;  // the answer's own ID3v2 tag
  std::string rest;     // what follows it
  // Whether the answer is to be recognised as MPEG audio and tagged. If false, the saved file must
  // equal the answer byte for byte.
  bool mpeg;
};

// GoogleTest finds this by argument-dependent lookup. Without it, the parameter would be listed as
// a dump of the struct's bytes.
void PrintTo(const media_case& c, std::ostream* out) { *out << c.label; }

// Each case hands the answer over in pieces of several sizes (one byte at a
// time included), as libcurl would.
class song_download_media : public ::testing::TestWithParam<media_case> {
 protected:
  // Runs one whole download and returns the lines from finish. The piece size must not be zero, or
  // the loop below would never advance.
  static std::vector<std::string> download(const std::string& body, std::size_t piece,
                                           const std::string& lyric_answer) {
    // The title ends in three control characters, so that the message, the file name and the tag
    // can be seen to treat them differently.
    song_download song("186016", "晴天\x01\t\u0085", "周杰伦", {});
    song.take_lyric_answer(lyric_answer);
    const http_sink sink = song.media_sink();
    sink.head({.status = 200, .content_type = "audio/mpeg", .content_length = body.size()});
    for (std::size_t at = 0; at < body.size(); at += piece) {
      // substr stops at the end of the body, so the last piece may be shorter than the others.
      sink.data(std::string_view(body).substr(at, piece));
    }
    return song.finish();
  }

  // One directory serves all piece sizes of a case, so each later round saves over the files of
  // the round before.
  scratch_directory dir_;
};

const std::string lyrics = "[00:12.34]第一行\n[00:15.67]第二行\n";
// In this raw string \n is a backslash and an n, the JSON escape. Decoded, it gives the line
// breaks in the text above.
const std::string lyric_answer =
    R"({"lrc":{"version":1,"lyric":"[00:12.34]第一行\n[00:15.67]第二行\n"},"code":200})";
// One underscore for each control character of the title. U+0085 takes two bytes in UTF-8 but
// still gives a single underscore.
const std::string song_file = "晴天___-周杰伦.mp3";

TEST_P(song_download_media, holds_our_tag_then_the_bytes_after_the_answers_own) {
  const media_case& c = GetParam();
  const std::string body = c.own_tag + c.rest;
  for (const std::size_t piece : {body.size(), std::size_t{4096}, std::size_t{1}}) {
    if (piece == 1 && body.size() > 100000) continue;  // slow, and no case of its own
    SCOPED_TRACE(piece);
    const std::vector<std::string> lines = download(body, piece, lyric_answer);
    // The message shows the title with its control characters, unlike the file name.
    EXPECT_EQ(lines, std::vector<std::string>{"晴天\x01\t\u0085-周杰伦.mp3下载完成！"});
    EXPECT_EQ(read_file("晴天___-周杰伦.lrc"), lyrics);
    const std::string saved = read_file(song_file);
    if (!c.mpeg) {
      EXPECT_TRUE(saved == body);  // too long to print
      // A file saved without our tag has no link to its song page, so it is never recognised as a
      // whole copy, even though the download succeeded.
      EXPECT_FALSE(is_whole_song_from(song_file, song_page_link("186016")));
      continue;
    }
    // The saved tag is version 2.3 even where the answer came with a 2.4 one.
    ASSERT_EQ(saved.substr(0, 4), "ID3\x03");
    const std::size_t tag_size = id3v2_tag_size(saved).value_or(0);
    // The tag size includes the header, so what lies past it must be the answer's audio exactly.
    // If no tag were found, the 0 above would make this comparison fail.
    EXPECT_TRUE(saved.substr(tag_size) == c.rest);

    TagLib::ByteVector data(saved.data(), static_cast<unsigned>(tag_size));
    TagLib::ByteVectorStream stream(data);
    // TagLib gets the tag bytes alone, hence false for reading audio properties. The stream is
    // declared before the file because the file uses it without owning it, and the tag pointer
    // below is valid only while the file lives.
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    const TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    ASSERT_NE(tag, nullptr);
    const auto& frames = tag->frameListMap();
    // Expects exactly one frame of this id, which also shows that the answer's own title and link
    // were replaced and not joined by a second one. A missing frame gives a null pointer.
    auto only = [&](const char* id) {
      EXPECT_EQ(frames[id].size(), 1u) << id;
      return frames[id].isEmpty() ? nullptr : frames[id].front();
    };
    for (const char* id : {"TIT2", "TPE1"}) {
      const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(only(id));
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->textEncoding(), TagLib::String::UTF16);
    }
    // The control characters are dropped from the tag's title, where the file name has underscores
    // for them.
    EXPECT_EQ(only("TIT2")->toString().to8Bit(true), "晴天");
    EXPECT_EQ(only("TPE1")->toString().to8Bit(true), "周杰伦");
    EXPECT_EQ(only("WOAF")->toString().to8Bit(true),
              "https://" + std::string(service_host) + "/song?id=186016");
    const auto* uslt = dynamic_cast<const TagLib::ID3v2::UnsynchronizedLyricsFrame*>(only("USLT"));
    ASSERT_NE(uslt, nullptr);
    EXPECT_EQ(bytes_of(uslt->language()), "chi");
    EXPECT_EQ(uslt->description(), TagLib::String());
    EXPECT_EQ(uslt->text().to8Bit(true), lyrics);
    EXPECT_TRUE(is_whole_song_from(song_file, song_page_link("186016")));
    // The library takes TSIZ for a frame of the past: it is read by its bytes.
    ASSERT_NE(only("TSIZ"), nullptr);
    // mid(10) skips the frame header. What remains is a zero byte for the text encoding and the
    // length of the audio in decimal, without the tag: 30 frames of 417 bytes give "12510", and
    // 12638 with the ID3v1 tag behind them.
    EXPECT_EQ(bytes_of(only("TSIZ")->render().mid(10)), "\0"s + std::to_string(c.rest.size()));
    if (!c.own_tag.empty()) {  // the answer's other frames are kept
      EXPECT_EQ(only("TALB")->toString().to8Bit(true), "旧专辑");
      EXPECT_EQ(tag->year(), 2003u);
      const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(only("APIC"));
      ASSERT_NE(picture, nullptr);
      EXPECT_EQ(bytes_of(picture->picture()), cover);
    }
  }
}

// The tag sizes in these headers hold seven bits per byte, so the leading 3 of the oversized tag
// means 3 × 2^21 = 6,291,456 bytes, just the zeros that follow it. That answer is saved untouched
// although MPEG frames come after the tag. The labels become test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    answers, song_download_media,
    ::testing::Values(
        media_case{"mpeg_without_tag", "", mpeg_frames(30), true},
        media_case{"mpeg_with_v23_tag", own_tag(3), mpeg_frames(30), true},
        media_case{"mpeg_with_v24_tag", own_tag(4), mpeg_frames(30), true},
        media_case{"mpeg_with_id3v1_at_the_end", "", mpeg_frames(30) + id3v1, true},
        media_case{"one_frame_header_only", "", "\xFF\xFB\x90\x00"s, true},
        media_case{"m4a", "", "\0\0\0\x20"s + "ftypM4A " + std::string(5000, 'm'), false},
        media_case{"flac", "", "fLaC\x80\0\0\x22"s + std::string(5000, 'f'), false},
        media_case{"only_begins_with_id3", "", "ID3" + std::string(5000, '\x03'), false},
        media_case{"short_id3", "", "ID3\x03"s, false},
        media_case{"tag_beyond_the_bound", "",
                   "ID3\x03\0\0\x03\0\0\0"s + std::string(6 << 20, '\0') + mpeg_frames(2), false}),
    [](const auto& info) { return info.param.label; });

// What the lyric answer does to the lines and the .lrc: only lyrics make a
// file, only a failure a line, and the song arrives whatever it was.
struct lyric_case {
  std::string label;
  std::optional<std::string> answer;  // nothing: the request failed with "HTTP 503"
  std::string lrc;                    // what the .lrc holds: "earlier" when untouched
  // The line expected after the one for the song; empty if there should be none.
  std::string line;
};

void PrintTo(const lyric_case& c, std::ostream* out) { *out << c.label; }

class song_download_lyric_answers : public ::testing::TestWithParam<lyric_case> {
 protected:
  scratch_directory dir_;
};

TEST_P(song_download_lyric_answers, never_cost_the_song) {
  const lyric_case& c = GetParam();
  // The temporary stream closes at the end of the statement, so the old text is on disk before the
  // download starts. It tells an untouched file from a rewritten one.
  std::ofstream("a-b.lrc") << "earlier";
  song_download song("7", "a", "b", {});
  if (c.answer) {
    song.take_lyric_answer(*c.answer);
  } else {
    song.lyric_request_failed("HTTP 503");
  }
  const http_sink sink = song.media_sink();
  sink.head({.status = 200, .content_type = "audio/mpeg", .content_length = {}});
  sink.data(mpeg_frames(3));
  std::vector<std::string> expected{"a-b.mp3下载完成！"};
  // The song's line comes first, then the lyric failure.
  if (!c.line.empty()) expected.push_back(c.line);
  EXPECT_EQ(song.finish(), expected);
  EXPECT_TRUE(fs::exists("a-b.mp3"));
  EXPECT_EQ(read_file("a-b.lrc"), c.lrc);
  // Names beginning with ".song-" would be unfinished part files, and none may outlive a completed
  // download.
  for (const auto& entry : fs::directory_iterator(".")) {
    EXPECT_NE(entry.path().filename().string().substr(0, 6), ".song-");
  }
}

// In the translated case the two texts are merged: CRLF becomes LF, the stamp [00:01] is written
// as [00:01.00], and the translated line follows its original. The case without lyrics leaves the
// earlier file alone and adds no line, since having none is not a failure.
INSTANTIATE_TEST_SUITE_P(
    answers, song_download_lyric_answers,
    ::testing::Values(
        lyric_case{"lyrics", R"({"lrc":{"lyric":"[00:01.00]x"},"code":200})", "[00:01.00]x", ""},
        // Without a translation the lyrics are kept exactly as sent.
        lyric_case{"untranslated",
                   R"({"lrc":{"lyric":"[00:01.00]x\r\n"},"tlyric":{"lyric":""},"code":200})",
                   "[00:01.00]x\r\n", ""},
        lyric_case{
            "translated",
            R"({"lrc":{"lyric":"[00:01.00]x\r\n"},"tlyric":{"lyric":"[00:01]y"},"code":200})",
            "[00:01.00]x\n[00:01.00]y\n", ""},
        lyric_case{"none", R"({"nolyric":true,"code":200})", "earlier", ""},
        lyric_case{"request_failed", std::nullopt, "earlier", "a-b.lrc歌词下载失败：HTTP 503"},
        lyric_case{"not_json", "<html>", "earlier",
                   "a-b.lrc歌词下载失败：服务器返回的歌词不是JSON"},
        lyric_case{"refused", R"({"code":-460})", "earlier",
                   "a-b.lrc歌词下载失败：服务器返回的歌词状态码为-460"}),
    [](const auto& info) { return info.param.label; });

// A tag of another program's making: a link (and other frames) but no TSIZ.
std::string tag_without_size(const std::string& link, std::size_t private_bytes) {
  TagLib::ID3v2::Tag tag;
  auto own = std::make_unique<TagLib::ID3v2::PrivateFrame>();
  own->setOwner("example.invalid");
  // The filler lets a caller make the tag as large as it needs, past the merge bound for one.
  own->setData(TagLib::ByteVector(static_cast<unsigned>(private_bytes), 'p'));
  tag.addFrame(own.release());
  auto frame = std::make_unique<TagLib::ID3v2::UrlLinkFrame>(TagLib::ByteVector("WOAF"));
  frame->setUrl(link);
  tag.addFrame(frame.release());
  return bytes_of(tag.render(TagLib::ID3v2::v3));
}

TEST(song_download, a_saved_song_counts_only_whole) {
  const scratch_directory dir;
  const std::string audio = mpeg_frames(30);
  {  // an answer of no announced length: the size is set once it has ended
    song_download song("7", "a", "b", {});
    song.take_lyric_answer(R"({"nolyric":true,"code":200})");
    const http_sink sink = song.media_sink();
    sink.head({.status = 200, .content_type = "audio/mpeg", .content_length = {}});
    for (std::size_t at = 0; at < audio.size(); at += 1000) sink.data(audio.substr(at, 1000));
    song.finish();
  }
  const std::string saved = read_file("a-b.mp3");
  const std::size_t tag_size = id3v2_tag_size(saved).value_or(0);
  const std::string link = song_page_link("7");
  EXPECT_TRUE(is_whole_song_from("a-b.mp3", link));
  // The link in the tag decides which song a file is, so the same bytes do not count for another
  // id.
  EXPECT_FALSE(is_whole_song_from("a-b.mp3", song_page_link("8")));
  EXPECT_FALSE(is_whole_song_from("c-d.mp3", link));  // none there
  // With a size frame the audio must match it exactly: 12,510 bytes were recorded, so neither the
  // 6,255 of the half copy nor 12,511 will do. Without one the link alone decides, which is why
  // the re-tagged copies count. The last row shows that the bound on merging a tag does not limit
  // reading one.
  const struct {
    const char* label;
    std::string bytes;
    bool whole;
  } copies[] = {
      {"cut in half", saved.substr(0, tag_size + audio.size() / 2), false},
      {"the tag alone", saved.substr(0, tag_size), false},
      {"a byte more", saved + "x", false},
      {"re-tagged without a size", tag_without_size(link, 10) + audio, true},
      {"re-tagged so, of another song", tag_without_size(song_page_link("8"), 10) + audio, false},
      {"a tag past the merge bound", tag_without_size(link, max_answer_tag + 1000) + audio, true},
  };
  for (const auto& copy : copies) {
    std::ofstream("copy.mp3", std::ios::binary | std::ios::trunc) << copy.bytes;
    EXPECT_EQ(is_whole_song_from("copy.mp3", link), copy.whole) << copy.label;
  }
}

// A web page or a JSON body, whatever its label: known by its first bytes,
// given all at once or one at a time.
TEST(song_download, a_web_page_is_no_song_by_its_bytes) {
  const scratch_directory dir;
  // A page is known by a "<" or "{" after optional white space and a byte order mark, in UTF-8 or
  // either UTF-16 order. The s suffix keeps the zero bytes of the UTF-16 rows, at which a plain
  // literal would end.
  const struct {
    std::string body;
    bool page;
  } answers[] = {
      {"<html><body>404</body></html>", true},
      {"\xEF\xBB\xBF \r\n\t<!DOCTYPE html>", true},
      {R"({"code":404,"msg":"not found"})", true},
      {"\xFF\xFE \0<\0h\0"s, true},
      {"\xFE\xFF\0\n\0{"s, true},
      {mpeg_frames(3), false},
      {"fLaC\x80\0\0\x22"s + std::string(100, 'f'), false},
      {"  plain text", false},
      {"\xFF\xFE\x90\0"s + std::string(100, '<'), false},  // no white space or page after the mark
  };
  for (const auto& answer : answers) {
    for (const std::size_t piece : {answer.body.size(), std::size_t{1}}) {
      SCOPED_TRACE(answer.body.substr(0, 12) + " " + std::to_string(piece));
      song_download song("7", "a", "b", {});
      song.take_lyric_answer(R"({"nolyric":true,"code":200})");
      const http_sink sink = song.media_sink();
      // The content type says nothing useful here, so the verdict has to come from the bytes.
      sink.head({.status = 200, .content_type = "application/octet-stream", .content_length = {}});
      // The exception may come from a data call or only from finish, so both are inside what
      // EXPECT_THROW runs.
      const auto feed = [&] {
        for (std::size_t at = 0; at < answer.body.size(); at += piece) {
          sink.data(std::string_view(answer.body).substr(at, piece));
        }
        song.finish();
      };
      if (answer.page) {
        EXPECT_THROW(feed(), song_unavailable);
        EXPECT_FALSE(fs::exists("a-b.mp3"));
      } else {
        feed();
        EXPECT_TRUE(fs::exists("a-b.mp3"));
        // Without this the next round would find the file of this one and pass without having
        // saved anything.
        fs::remove("a-b.mp3");
      }
    }
  }
}

TEST(song_download, a_song_that_fails_leaves_neither_song_nor_lyrics) {
  const scratch_directory dir;
  {
    song_download song("7", "a", "b", {});
    // The answer holds real lyrics, so a stray .lrc file would show in the emptiness checks below.
    song.take_lyric_answer(R"({"lrc":{"lyric":"[00:01.00]x"},"code":200})");
    const http_sink sink = song.media_sink();
    sink.head({.status = 200, .content_type = "audio/mpeg", .content_length = {}});
    sink.data(mpeg_frames(1).substr(0, 100));
    EXPECT_FALSE(fs::is_empty("."));  // the part file, until the transfer is given up
  }
  // finish was never called: leaving the block destroyed the download, and the part file went with
  // it.
  EXPECT_TRUE(fs::is_empty("."));
  {
    song_download song("7", "a", "b", {});
    song.take_lyric_answer(R"({"lrc":{"lyric":"[00:01.00]x"},"code":200})");
    const http_sink sink = song.media_sink();
    // An announced length of zero and no data at all: finish refuses an empty song, and the lyrics
    // are not written either.
    sink.head({.status = 200, .content_type = "audio/mpeg", .content_length = 0});
    EXPECT_THROW(song.finish(), song_unavailable);
  }
  EXPECT_TRUE(fs::is_empty("."));
}

}  // namespace
}  // namespace quavelin
