#include "search/link_list.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/console_io.h"
#include "console/failure_words.h"
#include "download/song_download.h"
#include "net/http_get.h"
#include "service/album_answer.h"
#include "service/artist_albums_answer.h"
#include "service/json_answer.h"
#include "service/playlist_answer.h"
#include "service/service_links.h"

namespace quavelin {
namespace {

// An answer a list is read from is held in memory whole.
constexpr std::size_t max_list_answer = std::size_t{8} << 20;

// A short link's redirect, caught before it is followed.
struct redirect_seen {
  std::string target;
};

void say_failure(const char* what, const std::string& reason) {
  print_line(std::string(what) + "读取失败：" + reason);
}

// The JSON requests of one listing, in one batch: each answer's body lives
// until its request has ended and been read.
class list_requests {
 public:
  // `read` gets the body of a request that ended well; `failed` the reason
  // of one that did not, or of an answer `read` could not read.
  void ask(std::string url, std::function<void(const std::string& body)> read,
           std::function<void(const std::string& reason)> failed) {
    bodies_.emplace_back();
    const auto body = std::prev(bodies_.end());
    batch_.add(
        json_request(std::move(url), song_download::request_headers(), *body, max_list_answer),
        [this, body, read = std::move(read),
         failed = std::move(failed)](std::exception_ptr failure) {
          try {
            if (failure) std::rethrow_exception(failure);
            read(*body);
          } catch (const std::exception& e) {
            failed(failure_words(e));
          }
          bodies_.erase(body);
        });
  }

  void run() { batch_.run(); }

 private:
  std::list<std::string> bodies_;  // outlives the requests that fill them
  http_batch batch_;
};

// Asks a short link where it leads, without following it: the target when it
// is one of the forms. Nothing, its line printed, otherwise.
std::optional<link_target> short_link_target(const pasted_link& link) {
  std::optional<std::string> target;
  std::exception_ptr failure;
  http_batch batch;
  batch.add({.url = *link.short_link,
             .headers = song_download::request_headers(),
             .sink = {},
             .check_redirect = [](const std::string& to) { throw redirect_seen{to}; }},
            [&](std::exception_ptr ended) {
              try {
                if (ended) std::rethrow_exception(ended);
              } catch (const redirect_seen& seen) {
                target = seen.target;
              } catch (const http_failure& met) {
                // A redirect to another scheme (the app's own) names no form.
                if (met.reason.kind == failure_kind::redirect_scheme_refused) {
                  target.emplace();
                } else {
                  failure = std::current_exception();
                }
              } catch (...) {
                failure = std::current_exception();
              }
            });
  batch.run();
  if (failure) {
    say_failure("短链接", failure_words(failure));
    return std::nullopt;
  }
  std::optional<link_target> named = target ? link_target_of(*target) : std::nullopt;
  if (!named) print_line("无法识别的链接：" + link.text);
  return named;
}

std::optional<std::vector<song_entry>> listed_song(const std::string& id) {
  list_requests requests;
  std::optional<std::vector<song_entry>> list;
  requests.ask(
      song_detail_link({id}),
      [&](const std::string& body) {
        detail_answer answer = parse_detail_list_answer(body);
        list.emplace();
        for (song_entry& entry : answer.entries) {
          if (entry.id != id) continue;
          print_line("链接：歌曲《" + entry.name + "》");
          list->push_back(std::move(entry));
        }
      },
      [](const std::string& reason) { say_failure("歌曲信息", reason); });
  requests.run();
  return list;
}

std::optional<std::vector<song_entry>> listed_album(const std::string& id) {
  list_requests requests;
  std::optional<std::vector<song_entry>> list;
  requests.ask(
      album_link(id),
      [&](const std::string& body) {
        album_answer album = parse_album_answer(body);
        print_line("链接：专辑《" + album.name + "》");
        list = std::move(album.songs);
      },
      [](const std::string& reason) { say_failure("专辑", reason); });
  requests.run();
  return list;
}

// A playlist's songs: its ids, then their names from the detail requests, in
// the playlist's order. One detail request that fails fails the list.
std::optional<std::vector<song_entry>> listed_playlist(const std::string& id) {
  list_requests requests;
  std::vector<std::string> ids;
  bool read = false;
  std::map<std::string, song_entry, std::less<>> named;
  // The first failing detail request's reason, in list order.
  std::map<std::size_t, std::string> failures;
  requests.ask(
      playlist_link(id),
      [&](const std::string& body) {
        playlist_answer playlist = parse_playlist_answer(body);
        print_line("链接：歌单《" + playlist.name + "》");
        read = true;
        ids = std::move(playlist.song_ids);
        for (std::size_t first = 0; first < ids.size(); first += songs_per_detail_request) {
          const auto end = ids.begin() + static_cast<std::ptrdiff_t>(std::min(
                                             ids.size(), first + songs_per_detail_request));
          const std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(first),
                                               end);
          requests.ask(
              song_detail_link(chunk),
              [&named, chunk](const std::string& answer) {
                // Only the songs asked for: an answer may name others.
                const std::set<std::string, std::less<>> asked(chunk.begin(), chunk.end());
                for (song_entry& entry : parse_detail_list_answer(answer).entries) {
                  if (!asked.contains(entry.id)) continue;
                  const std::string key = entry.id;
                  named.try_emplace(key, std::move(entry));
                }
              },
              [&failures, first](const std::string& reason) { failures.emplace(first, reason); });
        }
      },
      [](const std::string& reason) { say_failure("歌单", reason); });
  requests.run();
  if (!read) return std::nullopt;
  if (!failures.empty()) {
    say_failure("歌曲信息", failures.begin()->second);
    return std::nullopt;
  }
  std::vector<song_entry> list;
  for (const std::string& song : ids) {
    const auto it = named.find(song);
    if (it != named.end()) list.push_back(std::move(it->second));
  }
  return list;
}

// An artist's songs: the pages of its albums one after another while more
// follow, then its albums, as many at once as a host takes, each album's songs
// added to the list in the albums' order as soon as those before it have
// ended; an album that fails is told and left out. Once the list is full, no
// further album is asked for.
class artist_listing {
 public:
  explicit artist_listing(std::string id) : id_(std::move(id)) {}

  std::optional<std::vector<song_entry>> run() {
    ask_page(0);
    requests_.run();
    if (failed_) return std::nullopt;
    for (const album_read& album : albums_) {
      if (album.failure) print_line("专辑《" + album.name + "》读取失败：" + *album.failure);
    }
    return std::move(list_);
  }

 private:
  struct album_read {
    std::string id;
    std::string name;
    std::vector<song_entry> songs{};
    std::optional<std::string> failure{};
    bool ended = false;
  };

  void ask_page(std::size_t page) {
    requests_.ask(
        artist_albums_link(id_, page * albums_per_page),
        [this, page](const std::string& body) {
          page_read(page, parse_artist_albums_answer(body));
        },
        [this](const std::string& reason) {
          failed_ = true;
          say_failure("歌手", reason);
        });
  }

  void page_read(std::size_t page, artist_albums_answer answer) {
    if (page == 0) print_line("链接：歌手《" + answer.name + "》的全部专辑");
    for (album_of_artist& album : answer.albums) {
      if (album_ids_.insert(album.id).second) {
        albums_.push_back({.id = std::move(album.id), .name = std::move(album.name)});
      }
    }
    if (answer.more && page + 1 < max_album_pages) {
      ask_page(page + 1);
      return;
    }
    for (std::size_t started = 0; started < max_connections_per_host; ++started) {
      ask_next_album();
    }
  }

  void ask_next_album() {
    if (next_album_ == albums_.size() || list_.size() >= max_listed_songs) return;
    const std::size_t index = next_album_++;
    requests_.ask(
        album_link(albums_[index].id),
        [this, index](const std::string& body) {
          albums_[index].songs = parse_album_answer(body).songs;
          album_ended(index);
        },
        [this, index](const std::string& reason) {
          albums_[index].failure = reason;
          album_ended(index);
        });
  }

  void album_ended(std::size_t index) {
    if (albums_[index].ended) return;
    albums_[index].ended = true;
    for (; listed_albums_ < next_album_ && albums_[listed_albums_].ended; ++listed_albums_) {
      std::vector<song_entry> songs = std::move(albums_[listed_albums_].songs);
      for (song_entry& song : songs) {
        if (list_.size() == max_listed_songs) break;
        if (listed_.insert(song.id).second) list_.push_back(std::move(song));
      }
    }
    ask_next_album();
  }

  std::string id_;
  list_requests requests_;
  std::vector<album_read> albums_;
  std::set<std::string, std::less<>> album_ids_;
  std::size_t next_album_ = 0;     // the next album to ask for
  std::size_t listed_albums_ = 0;  // albums whose songs are in the list
  std::vector<song_entry> list_;
  std::set<std::string, std::less<>> listed_;
  bool failed_ = false;
};

}  // namespace

std::optional<std::vector<song_entry>> read_link_list(const pasted_link& link) {
  std::optional<link_target> target = link.target;
  if (!target && link.short_link) {
    target = short_link_target(link);
    if (!target) return std::nullopt;
  }
  if (!target) {
    print_line("无法识别的链接：" + link.text);
    return std::nullopt;
  }
  switch (target->kind) {
    case link_kind::song:
      return listed_song(target->id);
    case link_kind::album:
      return listed_album(target->id);
    case link_kind::playlist:
      return listed_playlist(target->id);
    case link_kind::artist:
      return artist_listing(target->id).run();
  }
  return std::nullopt;
}

}  // namespace quavelin
