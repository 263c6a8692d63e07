#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_get.h"
#include "service/detail_answer.h"
#include "tag/cover_picture.h"

namespace quavelin {

// A detail answer is held in memory whole.
inline constexpr std::size_t max_detail_answer = std::size_t{1} << 20;

// What a song of a batch is given before its media: its details, when the
// service gave any, and its album's cover or the reason it could not be had.
struct song_extras {
  const song_details* details = nullptr;
  std::shared_ptr<const cover_picture> cover;
  std::optional<std::string> cover_failure;
};

// The details and covers of a batch's songs. The details of many songs come
// in one request; each cover link is fetched once, when the first song of its
// album asks for it, and held until the last song that names it has taken it
// (an album's songs may come in several requests: until every request has
// ended, more of them may name it).
class batch_details {
 public:
  // Adds the detail requests to `batch` at once: the songs' ids (nothing for
  // a song left out) as digit_song_id gives them, in list order, each id
  // once, songs_per_detail_request in one request. A song whose details are
  // `known` already (null for one that is not) is asked for in none.
  // `headers` go with every request.
  batch_details(http_batch& batch, const std::vector<std::optional<std::string>>& ids,
                const std::vector<const song_details*>& known, std::vector<std::string> headers);
  batch_details(const batch_details&) = delete;
  batch_details& operator=(const batch_details&) = delete;

  // Calls `ready` once the request with song `index`'s details has ended and
  // its album's cover has arrived or failed: at once for a song left out, or
  // whose details are in already (or were known) and name no cover. At most
  // once per song.
  void when_ready(std::size_t index, std::function<void(const song_extras&)> ready);

  // Song `index` has ended, in any way: returns the line to print before its
  // own when it is the first song, in list order, of a failed detail request
  // that had not ended when the request failed (a song skipped meanwhile may
  // have). So the line is printed once, before the lines of the first song
  // that went without its details.
  std::optional<std::string> song_ended(std::size_t index);

 private:
  struct detail_request {
    std::vector<std::size_t> songs;
    std::string body;
    bool ended = false;
    std::optional<std::string> failure;
    std::size_t told = static_cast<std::size_t>(-1);  // the song that prints the failure
  };
  struct cover_request {
    bool started = false;
    bool ended = false;
    std::string body;
    std::shared_ptr<const cover_picture> picture;
    std::optional<std::string> failure;
    std::vector<std::size_t> waiting;
    std::size_t users = 0;  // songs whose details name it and that have not taken it
    bool taken() const { return ended && users == 0; }
  };

  bool settled(std::size_t index) const;
  void take_details(std::size_t index, const song_details& details);
  void details_ended(std::size_t request, std::exception_ptr failure);
  void go_on(std::size_t index);
  void cover_ended(const std::string& link, std::exception_ptr failure);
  void deliver(std::size_t index, std::shared_ptr<const cover_picture> cover,
               std::optional<std::string> failure);

  http_batch& batch_;
  std::vector<std::string> headers_;
  std::vector<std::optional<std::string>> ids_;
  std::vector<std::size_t> request_of_;  // per song; npos for one left out
  std::vector<detail_request> requests_;
  std::size_t requests_pending_ = 0;  // detail requests not yet ended
  std::vector<std::optional<song_details>> details_;
  std::vector<std::optional<std::string>> cover_of_;  // per song, its cover link
  std::vector<std::function<void(const song_extras&)>> waiting_;
  std::vector<bool> ended_;  // per song
  std::map<std::string, cover_request> covers_;
};

}  // namespace quavelin
