#include "tag/song_tag.h"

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
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tag/id3v2_frames.h"
#include "tag/mpeg_audio.h"
#include "text/control_characters.h"

namespace quavelin {
namespace {

TagLib::String utf8(std::string_view text) {
  return TagLib::String(std::string(text), TagLib::String::UTF8);
}

// Control characters are left out: a player shows them as boxes, or ends the
// text at a NUL.
std::string without_controls(std::string_view text) { return controls_replaced(text, ""); }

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
// cannot read gives an empty one. Only tags of our own making come here.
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

// The answer's frames that ours take the place of.
bool replaced_by_ours(std::string_view id, const song_tag_fields& fields) {
  return id == "TIT2" || id == "TPE1" || id == "WOAF" || id == "TSIZ" ||
         (id == "USLT" && fields.lyrics);
}

// The answer's safe frames, in a plain tag, without those ours replace.
std::string answer_frames(std::string_view answer_tag, const song_tag_fields& fields) {
  id3v2_frames kept = safe_id3v2_frames(answer_tag).value_or(id3v2_frames{});
  std::erase_if(kept.frames,
                [&](const id3v2_frame& frame) { return replaced_by_ours(frame.id, fields); });
  return id3v2_tag_bytes(kept);
}

// A text frame's text as a reader of numbers and links wants it: Latin-1 or
// UTF-8 bytes, or the ASCII of UTF-16, with no terminating zeros.
std::string plain_text(std::string_view body) {
  if (body.empty()) return {};
  const char encoding = body.front();
  std::string text;
  body.remove_prefix(1);
  if (encoding == 1 || encoding == 2) {
    if (body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF")) body.remove_prefix(2);
    for (const char byte : body) {
      if (byte != '\0') text.push_back(byte);
    }
    return text;
  }
  return std::string(body.substr(0, body.find('\0')));
}

std::optional<std::uint64_t> number_in(std::string_view text) {
  if (text.empty() || text.size() > 19) return {};
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return {};
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// A link frame is the link alone; a text frame begins with its encoding.
constexpr std::size_t max_read_frame = 4096;

}  // namespace

merged_song_tag merged_tag(std::string_view answer_tag, const song_tag_fields& fields) {
  tag_in_memory answer(answer_frames(answer_tag, fields));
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
  // Last, so that no frame of the answer's comes after it.
  set_text_frame(tag, "TSIZ", fields.audio_size, TagLib::String::Latin1);
  merged_song_tag merged{.bytes = bytes_of(tag.render(TagLib::ID3v2::v3)), .audio_size_at = 0};
  const std::string frame_size = {'\0', '\0', '\0',
                                  static_cast<char>(fields.audio_size.size() + 1)};
  const std::string tsiz = "TSIZ" + frame_size + std::string(3, '\0') + fields.audio_size;
  const std::size_t at = merged.bytes.rfind(tsiz);
  if (at == std::string::npos) throw std::logic_error("the tag lost its TSIZ");
  merged.audio_size_at = at + tsiz.size() - fields.audio_size.size();
  return merged;
}

bool is_whole_song_from(const std::string& file_name, std::string_view page_link) {
  // A path made from UTF-8 opens the same file on every system.
  const std::filesystem::path path(std::u8string(file_name.begin(), file_name.end()));
  std::error_code error;
  // Anything else (a FIFO, a device) could keep a reader waiting for ever.
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const std::uint64_t file_size = std::filesystem::file_size(path, error);
  if (error) return false;
  std::ifstream in(path, std::ios::binary);
  std::string header(id3v2_header_size, '\0');
  if (!in.read(header.data(), id3v2_header_size)) return false;
  const std::optional<std::size_t> tag_size = id3v2_tag_size(header);
  if (!tag_size || *tag_size > file_size) return false;
  in.seekg(0);
  const std::optional<id3v2_frames> tag = safe_id3v2_frames(
      in, [](std::string_view id) { return id == "WOAF" || id == "TSIZ"; }, max_read_frame);
  if (!tag) return false;
  std::optional<std::string> link;
  std::optional<std::string> audio_size;
  for (const id3v2_frame& frame : tag->frames) {
    if (frame.id == "WOAF" && !link) link = frame.body.substr(0, frame.body.find('\0'));
    if (frame.id == "TSIZ" && !audio_size) audio_size = plain_text(frame.body);
  }
  if (link != page_link) return false;
  return !audio_size || number_in(*audio_size) == file_size - *tag_size;
}

}  // namespace quavelin
