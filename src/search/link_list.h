#pragma once
#include <optional>
#include <vector>

#include "service/detail_answer.h"
#include "service/pasted_link.h"

namespace quavelin {

// The songs a pasted link names, read from the service: a song; an album's
// songs; a playlist's songs, their names from the detail requests; an
// artist's albums, page by page, and then the songs of each. Requests go at
// most three at once, each tried again by the usual rule. Prints the link's
// line ("链接：..."), then, for an artist, the line of each album that could
// not be read. Nothing when the list cannot be had: the reason is printed.
// Each song once, in the order the answers give them, at most
// max_listed_songs, with what the answers say of its album.
std::optional<std::vector<song_entry>> read_link_list(const pasted_link& link);

}  // namespace quavelin
