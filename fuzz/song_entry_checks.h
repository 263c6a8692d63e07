#pragma once
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "service/detail_answer.h"

// What every list read from an answer keeps, whatever the answer held: each
// song with a name and an id of digits without leading zeros, each id once,
// and no field that the tag could not take. (An artist's own name may hold
// the "/" that joins them.)
inline void check_song_entries(const std::vector<quavelin::song_entry>& entries) {
  if (entries.size() > quavelin::max_listed_songs) std::abort();
  std::set<std::string> ids;
  for (const quavelin::song_entry& entry : entries) {
    if (entry.name.empty() || entry.id.empty()) std::abort();
    if (entry.id.find_first_not_of("0123456789") != std::string::npos) std::abort();
    if (entry.id.size() > 1 && entry.id.front() == '0') std::abort();
    if (!ids.insert(entry.id).second) std::abort();
    const quavelin::song_details& details = entry.details;
    if (details.album && details.album->empty()) std::abort();
    if (details.track && *details.track == 0) std::abort();
    if (details.picture_url && details.picture_url->size() < 8) std::abort();
  }
}
