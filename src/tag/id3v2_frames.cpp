#include "tag/id3v2_frames.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "tag/mpeg_audio.h"

namespace quavelin {
namespace {

unsigned byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

std::uint32_t big_endian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

// Seven bits a byte; nothing when a byte has its eighth bit set.
std::optional<std::uint32_t> syncsafe(std::string_view bytes) {
  std::uint32_t value = 0;
  for (const char byte : bytes) {
    if (static_cast<unsigned char>(byte) >= 0x80) return {};
    value = (value << 7) | static_cast<unsigned char>(byte);
  }
  return value;
}

std::string syncsafe_bytes(std::size_t value) {
  std::string bytes(4, '\0');
  for (int i = 3; i >= 0; --i, value >>= 7) bytes[static_cast<std::size_t>(i)] = char(value & 0x7F);
  return bytes;
}

std::string big_endian_bytes(std::size_t value) {
  std::string bytes(4, '\0');
  for (int i = 3; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = char(value & 0xFF);
  return bytes;
}

// The bytes of a tag after its header, read once from the front.
class byte_stream {
 public:
  virtual ~byte_stream() = default;
  // The next byte, or -1 at the end.
  virtual int get() = 0;
  // Appends the next `count` bytes to `out`, or passes them by when `out` is
  // null; false when fewer are left.
  virtual bool take(std::uint64_t count, std::string* out) {
    for (; count > 0; --count) {
      const int byte = get();
      if (byte < 0) return false;
      if (out) out->push_back(static_cast<char>(byte));
    }
    return true;
  }
};

class bytes_in_memory : public byte_stream {
 public:
  explicit bytes_in_memory(std::string_view bytes) : rest_(bytes) {}
  int get() override {
    if (rest_.empty()) return -1;
    const int byte = static_cast<unsigned char>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }
  bool take(std::uint64_t count, std::string* out) override {
    if (count > rest_.size()) {
      rest_ = {};
      return false;
    }
    if (out) out->append(rest_.substr(0, count));
    rest_.remove_prefix(count);
    return true;
  }

 private:
  std::string_view rest_;
};

class bytes_in_file : public byte_stream {
 public:
  bytes_in_file(std::istream& in, std::uint64_t size) : in_(in), left_(size) {}
  int get() override {
    if (left_ == 0) return -1;
    --left_;
    const auto byte = in_.get();
    return byte == std::istream::traits_type::eof() ? -1 : static_cast<int>(byte);
  }
  bool take(std::uint64_t count, std::string* out) override {
    if (count > left_) return false;
    left_ -= count;
    const auto size = static_cast<std::streamsize>(count);
    if (!out) return static_cast<bool>(in_.ignore(size)) && in_.gcount() == size;
    const std::size_t at = out->size();
    out->resize(at + count);
    return static_cast<bool>(in_.read(out->data() + at, size));
  }

 private:
  std::istream& in_;
  std::uint64_t left_;
};

// Unsynchronisation puts a zero after every 0xFF that a player could take
// for the start of an audio frame; a reader leaves those zeros out.
class unsynchronised : public byte_stream {
 public:
  explicit unsynchronised(byte_stream& raw) : raw_(raw) {}
  int get() override {
    int byte = raw_.get();
    if (after_ff_ && byte == 0) byte = raw_.get();
    after_ff_ = byte == 0xFF;
    return byte;
  }

 private:
  byte_stream& raw_;
  bool after_ff_ = false;
};

std::string synchronised(std::string_view bytes) {
  bytes_in_memory raw(bytes);
  unsynchronised stream(raw);
  std::string kept;
  kept.reserve(bytes.size());
  stream.take(bytes.size(), &kept);
  return kept;
}

// Every frame that v2.3 defines but three the tag library drops when it reads
// a v2.3 tag, as v2.4 has no place for them: the volume adjustment (RVAD),
// the equalisation (EQUA) and the recording dates as free text (TRDA). A
// player today takes loudness from ReplayGain and dates from the year; a
// kind the scan keeps is one that reaches the song's tag.
const std::set<std::string_view>& v23_kinds() {
  static const std::set<std::string_view> kinds{
      "AENC", "APIC", "COMM", "COMR", "ENCR", "ETCO", "GEOB", "GRID", "IPLS", "LINK", "MCDI",
      "MLLT", "OWNE", "PRIV", "PCNT", "POPM", "POSS", "RBUF", "RVRB", "SYLT", "SYTC", "TALB",
      "TBPM", "TCOM", "TCON", "TCOP", "TDAT", "TDLY", "TENC", "TEXT", "TFLT", "TIME", "TIT1",
      "TIT2", "TIT3", "TKEY", "TLAN", "TLEN", "TMED", "TOAL", "TOFN", "TOLY", "TOPE", "TORY",
      "TOWN", "TPE1", "TPE2", "TPE3", "TPE4", "TPOS", "TPUB", "TRCK", "TRSN", "TRSO", "TSIZ",
      "TSRC", "TSSE", "TYER", "TXXX", "UFID", "USER", "USLT", "WCOM", "WCOP", "WOAF", "WOAR",
      "WOAS", "WORS", "WPAY", "WPUB", "WXXX"};
  return kinds;
}

// v2.4's frames that a v2.3 tag holds in frames of its own (the library
// writes them so): recording and original release time, people lists.
bool v24_kind_for_v23(std::string_view id) {
  return id == "TDRC" || id == "TDOR" || id == "TIPL" || id == "TMCL";
}

// v2.2's three-letter frames by their v2.3 names; its encrypted meta frame
// (CRM) and its links to other files' frames (LNK, whose body names v2.2
// ids) have none.
std::optional<std::string_view> v23_name_of(std::string_view id) {
  static constexpr std::pair<std::string_view, std::string_view> names[] = {
      {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"EQU", "EQUA"},
      {"ETC", "ETCO"}, {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"MCI", "MCDI"}, {"MLL", "MLLT"},
      {"PIC", "APIC"}, {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"},
      {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"},
      {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"},
      {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"},
      {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"},
      {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"},
      {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"},
      {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"},
      {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"},
      {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"},
      {"WXX", "WXXX"},
  };
  for (const auto& [v22, v23] : names) {
    if (v22 == id) return v23;
  }
  return {};
}

// A v2.2 picture names its image's format in three letters where v2.3 has a
// MIME type.
std::string v23_picture(std::string_view body) {
  std::string format(body.substr(1, 3));
  std::transform(format.begin(), format.end(), format.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (format == "jpg") format = "jpeg";
  std::string picture(body.substr(0, 1));
  picture += "image/" + format;
  picture.push_back('\0');
  picture.append(body.substr(4));
  return picture;
}

bool is_frame_id(std::string_view id) {
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// What the frame header says, in the tag's own version's layout.
struct frame_header {
  std::string id;
  std::uint64_t size = 0;
  std::uint8_t status = 0;
  std::uint8_t format = 0;
};

struct tag_form {
  unsigned version = 3;
  unsigned flags = 0;
  std::uint64_t size = 0;  // after the header, before a footer
};

std::optional<tag_form> tag_form_of(std::string_view header) {
  const std::optional<std::size_t> whole = id3v2_tag_size(header);
  if (!whole) return {};
  tag_form form{.version = byte_at(header, 3), .flags = byte_at(header, 5), .size = 0};
  form.size = *syncsafe(header.substr(6, 4));
  return form;
}

std::size_t frame_header_size(unsigned version) { return version == 2 ? 6 : 10; }

std::optional<frame_header> frame_header_of(unsigned version, std::string_view bytes) {
  frame_header header;
  if (version == 2) {
    header.id = bytes.substr(0, 3);
    header.size = big_endian(bytes.substr(3, 3));
  } else {
    header.id = bytes.substr(0, 4);
    // Some writers give a v2.4 frame's size as a plain number.
    const std::string_view size = bytes.substr(4, 4);
    header.size = version == 4 ? syncsafe(size).value_or(big_endian(size)) : big_endian(size);
    header.status = static_cast<std::uint8_t>(byte_at(bytes, 8));
    header.format = static_cast<std::uint8_t>(byte_at(bytes, 9));
  }
  if (header.id[0] == '\0' || !is_frame_id(header.id)) return {};  // the padding, or no frame
  return header;
}

// The frame's kind by its v2.3 name, when a v2.3 tag can hold it; nothing
// for a frame to leave out.
std::optional<std::string> kept_kind(unsigned version, const frame_header& header) {
  if (version == 2) {
    const auto name = v23_name_of(header.id);
    if (!name || v23_kinds().count(*name) == 0) return {};
    return std::string(*name);
  }
  const bool tag_alter = (header.status & (version == 3 ? 0x80 : 0x40)) != 0;
  const bool compressed = (header.format & (version == 3 ? 0x80 : 0x08)) != 0;
  const bool encrypted = (header.format & (version == 3 ? 0x40 : 0x04)) != 0;
  if (tag_alter || compressed || encrypted) return {};
  if (v23_kinds().count(header.id) == 0 && !(version == 4 && v24_kind_for_v23(header.id))) {
    return {};
  }
  return header.id;
}

// The frame's body with its group byte and data length left out and its
// unsynchronisation undone; nothing when it is too short to hold them. In
// v2.4 the tag's own flag says every frame is unsynchronised, whether the
// frame says so too or not; it is undone once.
std::optional<std::string> body_of(const tag_form& form, const frame_header& header,
                                   std::string body) {
  const unsigned version = form.version;
  std::size_t extra = 0;
  bool unsync = false;
  if (version == 3) {
    extra = (header.format & 0x20) ? 1 : 0;
  } else if (version == 4) {
    extra = ((header.format & 0x40) ? 1 : 0) + ((header.format & 0x01) ? 4 : 0);
    unsync = (header.format & 0x02) != 0 || (form.flags & 0x80) != 0;
  }
  // Unsynchronisation covers everything after the frame's header.
  if (unsync) body = synchronised(body);
  if (body.size() < extra) return {};
  body.erase(0, extra);
  if (version == 2 && header.id == "PIC") {
    if (body.size() < 4) return {};
    body = v23_picture(body);
  }
  return body;
}

// A song's tag holds some dozens of frames; more than this is no tag of a
// song, and the library would build an object for each.
constexpr std::size_t max_frames = 1000;

// Walks the frames from the front of `stream` (the bytes after the header).
std::optional<id3v2_frames> scan(const tag_form& form, byte_stream& stream,
                                 const std::function<bool(std::string_view)>& wanted,
                                 std::size_t max_body) {
  id3v2_frames found{.version = form.version == 4 ? 4u : 3u, .frames = {}};
  if (form.flags & 0x40) {
    // v2.2: the tag is compressed, in a way no standard ever named.
    if (form.version == 2) return found;
    std::string size;
    if (!stream.take(4, &size)) return found;
    if (form.version == 3) {
      // The extended header's size leaves out its own four bytes.
      if (!stream.take(big_endian(size), nullptr)) return found;
    } else {
      const std::optional<std::uint32_t> whole = syncsafe(size);
      if (!whole || *whole < 4 || !stream.take(*whole - 4, nullptr)) return found;
    }
  }
  const std::size_t header_size = frame_header_size(form.version);
  std::string header_bytes;
  while (found.frames.size() < max_frames) {
    header_bytes.clear();
    if (!stream.take(header_size, &header_bytes)) break;
    const std::optional<frame_header> header = frame_header_of(form.version, header_bytes);
    if (!header) break;
    const std::optional<std::string> kind = kept_kind(form.version, *header);
    if (!kind || !wanted(*kind) || header->size > max_body || header->size == 0) {
      if (!stream.take(header->size, nullptr)) break;
      continue;
    }
    std::string body;
    if (!stream.take(header->size, &body)) break;
    std::optional<std::string> kept = body_of(form, *header, std::move(body));
    if (!kept) continue;
    found.frames.push_back({.id = *kind, .status = header->status, .body = std::move(*kept)});
  }
  return found;
}

bool every_frame(std::string_view) { return true; }

}  // namespace

std::optional<id3v2_frames> safe_id3v2_frames(std::string_view tag) {
  const std::optional<tag_form> form = tag_form_of(tag);
  if (!form) return {};
  const std::string_view after_header =
      tag.substr(id3v2_header_size, std::min<std::uint64_t>(form->size, tag.size()));
  const std::size_t no_limit = tag.size();
  // Before v2.4, unsynchronisation is undone over the whole tag.
  if (form->version < 4 && (form->flags & 0x80)) {
    bytes_in_memory raw(after_header);
    unsynchronised stream(raw);
    return scan(*form, stream, every_frame, no_limit);
  }
  bytes_in_memory stream(after_header);
  return scan(*form, stream, every_frame, no_limit);
}

std::optional<id3v2_frames> safe_id3v2_frames(std::istream& in,
                                              const std::function<bool(std::string_view)>& wanted,
                                              std::size_t max_body) {
  std::string header(id3v2_header_size, '\0');
  if (!in.read(header.data(), id3v2_header_size)) return {};
  const std::optional<tag_form> form = tag_form_of(header);
  if (!form) return {};
  bytes_in_file raw(in, form->size);
  if (form->version < 4 && (form->flags & 0x80)) {
    unsynchronised stream(raw);
    return scan(*form, stream, wanted, max_body);
  }
  return scan(*form, raw, wanted, max_body);
}

std::string id3v2_tag_bytes(const id3v2_frames& tag) {
  std::string frames;
  for (const id3v2_frame& frame : tag.frames) {
    frames += frame.id;
    frames +=
        tag.version == 4 ? syncsafe_bytes(frame.body.size()) : big_endian_bytes(frame.body.size());
    frames.push_back(static_cast<char>(frame.status));
    frames.push_back('\0');
    frames += frame.body;
  }
  std::string bytes = "ID3";
  bytes.push_back(static_cast<char>(tag.version));
  bytes += std::string(2, '\0');
  bytes += syncsafe_bytes(frames.size());
  return bytes + frames;
}

}  // namespace quavelin
