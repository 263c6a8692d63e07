#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quavelin {

// What a link of the service can name.
enum class link_kind { song, album, playlist, artist };

// One thing the service's link forms name: its kind and its id, ASCII digits
// without leading zeros.
struct link_target {
  link_kind kind = link_kind::song;
  std::string id;
  friend bool operator==(const link_target&, const link_target&) = default;
};

// A link of the service as a text holds it.
struct pasted_link {
  // As written: from its scheme (or its host when it has none) to the first
  // white space or byte outside printable ASCII.
  std::string text;
  // What it names, when it is one of the service's forms.
  std::optional<link_target> target;
  // Or, for a short link, where to ask what it names:
  // https://<short-link host>/<code>.
  std::optional<std::string> short_link;
};

// The first link of the service that a text holds: the first place where it
// contains service_host or a short-link host (in any ASCII letter case).
// Nothing when it holds none. A link that is none of the forms has neither a
// target nor a short link.
std::optional<pasted_link> find_pasted_link(std::string_view text);

// What a whole link names, when it is one of the service's forms: http,
// https or no scheme; service_host or "y." and it; then /song?id=N,
// /song/N, /m/song?id=N, /m/song/N and the same behind "/#", likewise for
// album, playlist and artist, or /discover/toplist?id=N (also behind "/#"),
// a playlist. Other query parameters, a trailing slash and a fragment are
// ignored.
std::optional<link_target> link_target_of(std::string_view link);

}  // namespace quavelin
