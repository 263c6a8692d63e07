#include "download/song_tag.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "download/mpeg_audio.h"

namespace quavelin {
namespace {

TagLib::String utf8(std::string_view text) {
  return TagLib::String(std::string(text), TagLib::String::UTF8);
}

// Unicode's control characters (U+0000-U+001F, U+007F-U+009F): a player
// shows them as boxes, or ends the text at a NUL.
std::string without_controls(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (byte == 0xC2 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      ++i;
      continue;
    }
    kept.push_back(text[i]);
  }
  return kept;
}

void set_text_frame(TagLib::ID3v2::Tag& tag, const char* id, std::string_view text,
                    TagLib::String::Type encoding = TagLib::String::UTF16) {
  tag.removeFrames(id);
  auto frame =
      std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(TagLib::ByteVector(id), encoding);
  frame->setText(utf8(without_controls(text)));
  tag.addFrame(frame.release());
}

// The library reads a year of any tag version as the recording time.
void set_year(TagLib::ID3v2::Tag& tag, int year) {
  tag.removeFrames("TDRC");
  set_text_frame(tag, "TYER", std::to_string(year), TagLib::String::Latin1);
}

// Ours replaces every front cover the answer had; its other pictures stay.
void set_front_cover(TagLib::ID3v2::Tag& tag, const cover_picture& cover) {
  using TagLib::ID3v2::AttachedPictureFrame;
  const TagLib::ID3v2::FrameList pictures = tag.frameList("APIC");
  for (TagLib::ID3v2::Frame* frame : pictures) {
    const auto* picture = dynamic_cast<const AttachedPictureFrame*>(frame);
    if (picture != nullptr && picture->type() == AttachedPictureFrame::FrontCover) {
      tag.removeFrame(frame);
    }
  }
  auto frame = std::make_unique<AttachedPictureFrame>();
  frame->setTextEncoding(TagLib::String::Latin1);
  frame->setMimeType(cover.mime);
  frame->setType(AttachedPictureFrame::FrontCover);
  frame->setDescription(TagLib::String());
  frame->setPicture(
      TagLib::ByteVector(cover.bytes.data(), static_cast<unsigned>(cover.bytes.size())));
  tag.addFrame(frame.release());
}

void set_page_link(TagLib::ID3v2::Tag& tag, std::string_view link) {
  tag.removeFrames("WOAF");
  auto frame = std::make_unique<TagLib::ID3v2::UrlLinkFrame>(TagLib::ByteVector("WOAF"));
  frame->setUrl(utf8(link));
  tag.addFrame(frame.release());
}

// Ours replace any the answer had: two frames of one language and
// description are not allowed, and a player would show either.
void set_lyrics(TagLib::ID3v2::Tag& tag, std::string_view lyrics) {
  tag.removeFrames("USLT");
  auto frame = std::make_unique<TagLib::ID3v2::UnsynchronizedLyricsFrame>(TagLib::String::UTF16);
  frame->setLanguage("chi");
  frame->setDescription(TagLib::String());
  frame->setText(utf8(lyrics));
  tag.addFrame(frame.release());
}

// The ID3v2 tag held in `bytes`, read by the library from memory; a tag it
// cannot read gives an empty one.
class tag_in_memory {
 public:
  explicit tag_in_memory(std::string_view bytes)
      : data_(bytes.data(), static_cast<unsigned>(bytes.size())),
        stream_(data_),
        file_(&stream_, TagLib::ID3v2::FrameFactory::instance(), false) {}

  TagLib::ID3v2::Tag& tag() {
    TagLib::ID3v2::Tag* tag = file_.isValid() ? file_.ID3v2Tag(true) : nullptr;
    return tag ? *tag : empty_;
  }

 private:
  TagLib::ByteVector data_;
  TagLib::ByteVectorStream stream_;
  TagLib::MPEG::File file_;
  TagLib::ID3v2::Tag empty_;
};

std::string bytes_of(const TagLib::ByteVector& data) { return {data.data(), data.size()}; }

}  // namespace

std::string merged_tag(std::string_view answer_tag, const song_tag_fields& fields) {
  tag_in_memory answer(answer_tag);
  TagLib::ID3v2::Tag& tag = answer.tag();
  set_text_frame(tag, "TIT2", fields.title);
  set_text_frame(tag, "TPE1", fields.artist);
  set_page_link(tag, fields.page_link);
  if (fields.lyrics) set_lyrics(tag, *fields.lyrics);
  if (fields.album && !without_controls(*fields.album).empty()) {
    set_text_frame(tag, "TALB", *fields.album);
  }
  if (fields.track)
    set_text_frame(tag, "TRCK", std::to_string(*fields.track), TagLib::String::Latin1);
  if (fields.year) set_year(tag, *fields.year);
  if (fields.cover) set_front_cover(tag, *fields.cover);
  return bytes_of(tag.render(TagLib::ID3v2::v3));
}

std::optional<std::string> song_page_link_of(const std::string& file_name) {
  // A path made from UTF-8 opens the same file on every system.
  const std::u8string name(file_name.begin(), file_name.end());
  std::ifstream in(std::filesystem::path(name), std::ios::binary);
  std::string tag_bytes(id3v2_header_size, '\0');
  if (!in.read(tag_bytes.data(), id3v2_header_size)) return {};
  const std::optional<std::size_t> size = id3v2_tag_size(tag_bytes);
  if (!size || *size > max_answer_tag) return {};
  tag_bytes.resize(*size);
  const auto rest = static_cast<std::streamsize>(*size - id3v2_header_size);
  if (!in.read(tag_bytes.data() + id3v2_header_size, rest)) return {};
  tag_in_memory tag(tag_bytes);
  const auto& frames = tag.tag().frameListMap();
  const auto woaf = frames.find("WOAF");
  if (woaf == frames.end() || woaf->second.isEmpty()) return {};
  return woaf->second.front()->toString().to8Bit(true);
}

}  // namespace quavelin
