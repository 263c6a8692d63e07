/*
 * Asks for the details of many songs in grouped requests, fetches each distinct cover link once,
 * and hands a waiting song both together. The constructor queues the detail requests; when_ready
 * parks a song's callback until details_ended lets it go on to its cover, and go_on or cover_ended
 * passes the result to deliver. Songs naming the same link share one entry in covers_, whose user
 * count decides when it is dropped. The queued callbacks hold this object's address, so it must
 * outlive the batch's run.
 */
#include "download/batch_details.h"

#include <exception>
#include <utility>

#include "console/failure_words.h"
#include "service/json_answer.h"
#include "service/service_links.h"

namespace quavelin {
namespace {

// Marks a song that has no detail request: one without an id, or one whose details were known from
// the start.
constexpr std::size_t left_out = static_cast<std::size_t>(-1);

}  // namespace

batch_details::batch_details(http_batch& batch, const std::vector<std::optional<std::string>>& ids,
                             const std::vector<const song_details*>& known,
                             std::vector<std::string> headers)
    : batch_(batch),
      headers_(std::move(headers)),
      ids_(ids),
      request_of_(ids.size(), left_out),
      details_(ids.size()),
      cover_of_(ids.size()),
      waiting_(ids.size()),
      ended_(ids.size(), false) {
  std::vector<std::vector<std::string>> asked;
  std::map<std::string, std::size_t> request_of_id;
  for (std::size_t index = 0; index < ids.size(); ++index) {
    // The list of known details may be shorter than ids; a song past its end counts as not known.
    if (index < known.size() && known[index] != nullptr) {
      take_details(index, *known[index]);
      continue;
    }
    if (!ids[index]) continue;
    const auto [known, added] = request_of_id.try_emplace(*ids[index], requests_.size());
    if (added) {
      // A repeated id joins the request that already asks for it. With a limit of 2, ids A, B, A,
      // C give request 0 asking A and B for songs 0, 1 and 2, and request 1 asking C for song 3.
      if (asked.empty() || asked.back().size() == songs_per_detail_request) {
        known->second = requests_.size();
        requests_.emplace_back();
        asked.emplace_back();
      } else {
        known->second = requests_.size() - 1;
      }
      asked[known->second].push_back(*ids[index]);
    }
    request_of_[index] = known->second;
    requests_[known->second].songs.push_back(index);
  }
  // From here requests_ no longer grows, so the bodies the answers are written into keep their
  // addresses.
  requests_pending_ = requests_.size();
  for (std::size_t request = 0; request < requests_.size(); ++request) {
    batch_.add(json_request(song_detail_link(asked[request]), headers_, requests_[request].body,
                            max_detail_answer),
               [this, request](std::exception_ptr failure) {
                 details_ended(request, std::move(failure));
               });
  }
}

bool batch_details::settled(std::size_t index) const {
  return request_of_[index] == left_out || requests_[request_of_[index]].ended;
}

std::optional<std::string> batch_details::song_ended(std::size_t index) {
  // Set even when there is nothing to tell, since details_ended passes over ended songs when it
  // picks the teller.
  ended_[index] = true;
  if (request_of_[index] == left_out) return {};
  const detail_request& request = requests_[request_of_[index]];
  if (!request.failure || request.told != index) return {};
  return "歌曲信息获取失败：" + *request.failure;
}

void batch_details::details_ended(std::size_t request, std::exception_ptr failure) {
  detail_request& ended = requests_[request];
  try {
    if (failure) std::rethrow_exception(failure);
    const detail_answer answer = parse_detail_answer(ended.body);
    for (const std::size_t index : ended.songs) {
      if (const song_details* details = details_of(answer, *ids_[index])) {
        take_details(index, *details);
      }
    }
  } catch (const std::exception& e) {
    ended.failure = failure_words(e);
    // If songs 0 and 1 share the request and 0 has ended already, told becomes 1. If all have
    // ended, told matches no index and the line is never returned.
    for (const std::size_t index : ended.songs) {
      if (!ended_[index]) {
        ended.told = index;
        break;
      }
    }
  }
  std::string().swap(ended.body);
  ended.ended = true;
  // With the last request in, every song that names a cover is known: those
  // that all of theirs have taken go.
  if (--requests_pending_ == 0)
    std::erase_if(covers_, [](const auto& c) { return c.second.taken(); });
  for (const std::size_t index : ended.songs) {
    // A song not waiting yet is passed over: when_ready will find it settled and go on at once.
    if (waiting_[index]) go_on(index);
  }
}

void batch_details::take_details(std::size_t index, const song_details& details) {
  details_[index] = details;
  if (details.picture_url) {
    cover_of_[index] = cover_link(*details.picture_url);
    // Counted once per song, to match the single decrement in deliver.
    ++covers_[*cover_of_[index]].users;
  }
}

void batch_details::when_ready(std::size_t index, std::function<void(const song_extras&)> ready) {
  waiting_[index] = std::move(ready);
  if (settled(index)) go_on(index);
}

void batch_details::go_on(std::size_t index) {
  if (!cover_of_[index]) {
    deliver(index, nullptr, std::nullopt);
    return;
  }
  const std::string link = *cover_of_[index];
  cover_request& cover = covers_[link];
  if (cover.ended) {
    deliver(index, cover.picture, cover.failure);
    return;
  }
  // Queued before the check on started, so the song that starts the fetch is served along with
  // those that join it.
  cover.waiting.push_back(index);
  if (cover.started) return;
  cover.started = true;
  batch_.add({.url = link, .headers = headers_, .sink = memory_sink(cover.body, max_cover)},
             [this, link](std::exception_ptr failure) { cover_ended(link, std::move(failure)); });
}

void batch_details::cover_ended(const std::string& link, std::exception_ptr failure) {
  cover_request& cover = covers_[link];
  try {
    if (failure) std::rethrow_exception(failure);
    cover.picture = std::make_shared<const cover_picture>(take_cover(std::move(cover.body)));
  } catch (const std::exception& e) {
    cover.failure = failure_words(e);
  }
  std::string().swap(cover.body);
  cover.ended = true;
  // A song told may end, and the next one ask for this very cover.
  const std::vector<std::size_t> waiting = std::move(cover.waiting);
  // Copied out because the last deliver may erase this cover's entry.
  const std::shared_ptr<const cover_picture> picture = cover.picture;
  const std::optional<std::string> reason = cover.failure;
  for (const std::size_t index : waiting) deliver(index, picture, reason);
}

void batch_details::deliver(std::size_t index, std::shared_ptr<const cover_picture> cover,
                            std::optional<std::string> failure) {
  if (cover_of_[index]) {
    const auto it = covers_.find(*cover_of_[index]);
    if (it != covers_.end() && --it->second.users == 0 && requests_pending_ == 0) covers_.erase(it);
  }
  // The slot is emptied before the call, so the callback runs once even if it leads back into this
  // object.
  const auto ready = std::move(waiting_[index]);
  waiting_[index] = nullptr;
  ready({.details = details_[index] ? &*details_[index] : nullptr,
         .cover = std::move(cover),
         .cover_failure = std::move(failure)});
}

}  // namespace quavelin
