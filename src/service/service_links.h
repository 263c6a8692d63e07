#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavelin {

// The link forms of the music service, at service_host. An id, kept
// as the page wrote it, goes into its link as a browser following that page's
// link would request it: trimmed, and percent-encoded where a query needs it.
std::string category_link(int category_number);    // https, artist category page
std::string artist_link(std::string_view art_id);  // https, artist page
std::string media_link(std::string_view song_id);  // http, the song's media
// https, the song's page: what a downloaded song's tag names as its source.
std::string song_page_link(std::string_view song_id);
// https, the song's lyrics as JSON.
std::string lyric_link(std::string_view song_id);

// The id as the media link writes it, when that is nothing but ASCII digits:
// the only ids the service's detail answer knows.
std::optional<std::string> digit_song_id(std::string_view song_id);
// The songs at most that one detail request asks for.
inline constexpr std::size_t songs_per_detail_request = 50;
// https, the details (album, track, cover, ...) of several songs as JSON;
// `ids` as digit_song_id gives them, the first also alone.
std::string song_detail_link(const std::vector<std::string>& ids);
// A cover link as the detail answer gives it (on the service's picture
// host), asking for the picture in the size players show.
std::string cover_link(std::string_view picture_url);

// https, the links a pasted link's list is read from; each id is ASCII
// digits. An album's songs; a playlist's name and the ids of all its songs;
// one page of an artist's albums, from `offset` on.
std::string album_link(std::string_view album_id);
std::string playlist_link(std::string_view playlist_id);
std::string artist_albums_link(std::string_view artist_id, std::size_t offset);
// The albums one page of an artist's albums holds at most, and the pages
// read at most.
inline constexpr std::size_t albums_per_page = 100;
inline constexpr std::size_t max_album_pages = 10;

// Whether an absolute http(s) URL is the service's "page not found", where
// its media link sends a song it will not serve (VIP-only, no rights in the
// listener's region, withdrawn).
bool is_missing_song_page(std::string_view url);

}  // namespace quavelin
