#include "download/song_download.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "console/failure_words.h"
#include "download/song_file_name.h"
#include "net/http_value.h"
#include "service/lyric_answer.h"
#include "service/lyric_merge.h"
#include "service/service_links.h"
#include "tag/mpeg_audio.h"
#include "text/ascii_case.h"

namespace quavelin {
namespace {

// Downloads always present themselves the same way, whatever identity this
// process chose for its page requests.
constexpr const char* download_user_agent =
    "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.6) Gecko/20091201 "
    "Firefox/3.5.6";

// "text/html", whatever its parameters and letter case.
bool is_web_page(std::string_view content_type) {
  return ascii_iequal(trimmed(content_type.substr(0, content_type.find(';'))), "text/html");
}

const failure_reason web_page{.kind = failure_kind::song_is_web_page};

// The first bytes are held until they say what the answer is, never more
// than a tag we would merge.
constexpr std::size_t max_first_bytes = max_answer_tag + id3v2_header_size;

enum class text_start { page, other, need_more };

// A web page or a JSON body begins, after a byte-order mark (UTF-8 or
// UTF-16) and white space, with "<" or "{"; no audio format begins so.
// `blank` is how many first bytes are known to be mark and white space: a
// later look, with more bytes, goes on from there.
text_start text_start_of(std::string_view bytes, std::size_t& blank) {
  std::size_t unit = 1;
  std::size_t mark = 0;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    mark = 3;
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    unit = 2;
    mark = 2;
  } else if (bytes.size() < 3 && (std::string_view("\xEF\xBB\xBF").starts_with(bytes) ||
                                  std::string_view("\xFF\xFE").starts_with(bytes) ||
                                  std::string_view("\xFE\xFF").starts_with(bytes))) {
    return text_start::need_more;
  }
  const bool big_endian = unit == 2 && bytes[0] == '\xFE';
  for (blank = std::max(blank, mark); bytes.size() - blank >= unit; blank += unit) {
    const std::string_view code = bytes.substr(blank, unit);
    if (unit == 2 && code[big_endian ? 0 : 1] != '\0') return text_start::other;
    const char c = code[big_endian ? 1 : 0];
    if (c == '<' || c == '{') return text_start::page;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return text_start::other;
  }
  return text_start::need_more;
}

}  // namespace

song_download::song_download(std::string song_id, std::string song_name, std::string art_name,
                             download_progress progress)
    : song_id_(std::move(song_id)),
      song_name_(std::move(song_name)),
      art_name_(std::move(art_name)),
      progress_(std::move(progress)) {}

const std::vector<std::string>& song_download::request_headers() {
  static const std::vector<std::string> headers{download_user_agent};
  return headers;
}

std::string song_download::lyric_url() const { return lyric_link(song_id_); }

std::string song_download::media_url() const { return media_link(song_id_); }

void song_download::take_lyric_answer(std::string_view body) {
  lyrics_settled_ = true;
  try {
    lyric_answer answer = parse_lyric_answer(body);
    if (answer.lyrics && answer.translation) {
      answer.lyrics = lyrics_with_translation(*answer.lyrics, *answer.translation);
    }
    lyrics_ = std::move(answer.lyrics);
  } catch (const lyric_answer_error& failure) {
    lyric_failure_ = failure_words(failure);
  }
}

void song_download::lyric_request_failed(const std::string& reason) {
  lyrics_settled_ = true;
  lyric_failure_ = reason;
}

void song_download::take_details(const song_details& details) { details_ = details; }

void song_download::take_cover(std::shared_ptr<const cover_picture> cover) {
  cover_ = std::move(cover);
}

void song_download::cover_failed(const std::string& reason) { cover_failure_ = reason; }

http_sink song_download::media_sink() {
  return {
      .head = [this](const http_head& head) { take_media_head(head); },
      .data = [this](std::string_view piece) { take_media_piece(piece); },
  };
}

void song_download::check_media_redirect(const std::string& target) {
  // That page is not worth fetching.
  if (is_missing_song_page(target)) throw song_unavailable({.kind = failure_kind::song_not_served});
}

void song_download::take_media_head(const http_head& head) {
  if (is_web_page(head.content_type)) throw song_unavailable(web_page);
  length_ = head.content_length;
  // The file is made only once the answer shows itself a song.
  file_.emplace();
}

void song_download::take_media_piece(std::string_view piece) {
  if (!lyrics_settled_) throw std::logic_error("the song's media came before its lyrics");
  if (decided_) {
    file_->write_all(piece);
  } else {
    first_bytes_.append(piece);
    decide(false);
  }
  received_ += piece.size();
  if (progress_) progress_(received_, length_);
}

// The first bytes wait until they say what the answer is. A web page is no
// song. An MPEG song gets the tag (the answer's own merged with ours) first,
// and everything after the answer's tag follows as it arrived; a song whose
// own tag is too large to hold, or that is no MPEG audio, is written as it
// arrived.
void song_download::decide(bool at_end) {
  const audio_start start = mpeg_audio_start(first_bytes_);
  const bool wait_for_audio =
      start.what == audio_start::kind::need_more && start.needed <= max_first_bytes;
  const text_start text = text_start_of(first_bytes_, blank_first_bytes_);
  if (text == text_start::page) throw song_unavailable(web_page);
  const bool wait_for_text = text == text_start::need_more && first_bytes_.size() < max_first_bytes;
  if (!at_end && (wait_for_text || wait_for_audio)) return;

  std::string_view rest = first_bytes_;
  if (start.what == audio_start::kind::mpeg && start.tag_size <= max_answer_tag) {
    answer_tag_size_ = start.tag_size;
    const merged_song_tag tag =
        merged_tag(rest.substr(0, start.tag_size), {.title = song_name_,
                                                    .artist = art_name_,
                                                    .page_link = song_page_link(song_id_),
                                                    .lyrics = lyrics_,
                                                    .audio_size = expected_audio_size(),
                                                    .album = details_.album,
                                                    .track = details_.track,
                                                    .year = details_.year,
                                                    .cover = cover_});
    audio_size_ = audio_size_field{.at = tag.audio_size_at, .digits = expected_audio_size()};
    file_->write_all(tag.bytes);
    rest.remove_prefix(start.tag_size);
  }
  file_->write_all(rest);
  decided_ = true;
  std::string().swap(first_bytes_);
  cover_.reset();  // the album's other songs may still hold it
}

// The size of the audio after the tag, as the answer announced it; without
// an announcement, room for any size, set once the answer has ended.
std::string song_download::expected_audio_size() const {
  if (length_ && *length_ >= answer_tag_size_) return std::to_string(*length_ - answer_tag_size_);
  return std::string(audio_size_room, '0');
}

void song_download::settle_audio_size() {
  if (!audio_size_) return;
  std::string digits = std::to_string(received_ - answer_tag_size_);
  if (digits.size() > audio_size_->digits.size()) return;  // an announcement that lied
  digits.insert(0, audio_size_->digits.size() - digits.size(), '0');
  if (digits != audio_size_->digits) file_->write_at(audio_size_->at, digits);
}

std::vector<std::string> song_download::finish() {
  if (received_ == 0) throw song_unavailable({.kind = failure_kind::song_empty});
  if (!decided_) decide(true);
  settle_audio_size();
  const std::string song_file = song_file_name(song_name_, art_name_);
  file_->rename_to(song_file);
  std::vector<std::string> lines{song_label(song_name_, art_name_) + ".mp3下载完成！"};
  for (std::string& line : write_lyrics(song_file)) lines.push_back(std::move(line));
  if (cover_failure_) {
    lines.push_back(song_label(song_name_, art_name_) + ".mp3封面下载失败：" + *cover_failure_);
  }
  return lines;
}

std::vector<std::string> song_download::finish_lyrics_only() {
  return write_lyrics(song_file_name(song_name_, art_name_));
}

std::vector<std::string> song_download::write_lyrics(const std::string& song_file) {
  if (lyrics_ && !lyric_failure_) {
    try {
      temporary_file lyric_file;
      lyric_file.write_all(*lyrics_);
      lyric_file.rename_to(lyric_file_name(song_file));
    } catch (const std::exception& failure) {
      lyric_failure_ = failure_words(failure);
    }
  }
  if (!lyric_failure_) return {};
  return {song_label(song_name_, art_name_) + ".lrc歌词下载失败：" + *lyric_failure_};
}

}  // namespace quavelin
