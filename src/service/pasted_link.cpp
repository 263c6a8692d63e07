#include "service/pasted_link.h"

#include <algorithm>
#include <array>

#include "service/service_host.h"
#include "text/ascii_case.h"

namespace quavelin {
namespace {

// The hosts of the service's short links, which answer with a redirect to one
// of its forms.
constexpr std::array<std::string_view, 2> short_link_hosts{"163cn.tv", "163cn.link"};

// No id the service gives is longer.
constexpr std::size_t max_id_digits = 20;
constexpr std::size_t max_code = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z'; }
bool is_host_char(char c) { return is_letter(c) || is_digit(c) || c == '.' || c == '-'; }
bool is_scheme_char(char c) {
  return is_letter(c) || is_digit(c) || c == '+' || c == '.' || c == '-';
}
// A link ends at white space or at a byte outside printable ASCII.
bool ends_link(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte >= 0x7F;
}

std::size_t find_any_case(std::string_view text, std::string_view word) {
  if (word.empty() || text.size() < word.size()) return std::string_view::npos;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (ascii_iequal(text.substr(at, word.size()), word)) return at;
  }
  return std::string_view::npos;
}

// A link cut into the host it names and the rest after it (path, query,
// fragment); nothing for a scheme other than http or https.
struct link_parts {
  std::string_view host;
  std::string_view rest;
};

std::optional<link_parts> parts_of(std::string_view link) {
  if (ascii_istarts_with(link, "http://")) {
    link.remove_prefix(7);
  } else if (ascii_istarts_with(link, "https://")) {
    link.remove_prefix(8);
  } else if (link.find("://") < link.find_first_of("/?#")) {
    return std::nullopt;
  }
  const std::size_t host_end = std::min(link.find_first_of("/?#"), link.size());
  return link_parts{link.substr(0, host_end), link.substr(host_end)};
}

bool is_service_host(std::string_view host) {
  return ascii_iequal(host, service_host) ||
         (ascii_istarts_with(host, "y.") && ascii_iequal(host.substr(2), service_host));
}

// ASCII digits as an id, without leading zeros.
std::optional<std::string> id_of(std::string_view digits) {
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > max_id_digits) return std::nullopt;
  return std::string(digits);
}

// The first "id" parameter of a query, when it is an id.
std::optional<std::string> query_id(std::string_view query) {
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view parameter = query.substr(0, end);
    if (parameter.starts_with("id=")) return id_of(parameter.substr(3));
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return std::nullopt;
}

std::optional<link_kind> kind_named(std::string_view word) {
  if (word == "song") return link_kind::song;
  if (word == "album") return link_kind::album;
  if (word == "playlist") return link_kind::playlist;
  if (word == "artist") return link_kind::artist;
  return std::nullopt;
}

std::string_view without_trailing_slash(std::string_view text) {
  if (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The path and query of one of the forms; `hashed` when they stood behind
// "/#", where only the forms with a query are.
std::optional<link_target> target_of_route(std::string_view route, bool hashed) {
  route = without_trailing_slash(route);
  const std::size_t query_at = std::min(route.find('?'), route.size());
  const std::string_view path = without_trailing_slash(route.substr(0, query_at));
  const std::string_view query = route.substr(std::min(query_at + 1, route.size()));
  const auto with_query = [&](link_kind kind) -> std::optional<link_target> {
    std::optional<std::string> id = query_id(query);
    if (!id) return std::nullopt;
    return link_target{kind, std::move(*id)};
  };
  if (path == "/discover/toplist") return with_query(link_kind::playlist);
  if (!path.starts_with('/')) return std::nullopt;
  std::string_view words = path.substr(1);
  if (!hashed && words.starts_with("m/")) words.remove_prefix(2);
  const std::size_t slash = words.find('/');
  const std::optional<link_kind> kind = kind_named(words.substr(0, slash));
  if (!kind) return std::nullopt;
  if (slash == std::string_view::npos) return with_query(*kind);
  if (hashed) return std::nullopt;
  std::optional<std::string> id = id_of(words.substr(slash + 1));
  if (!id) return std::nullopt;
  return link_target{*kind, std::move(*id)};
}

std::optional<std::string> short_link_of(std::string_view link) {
  const std::optional<link_parts> parts = parts_of(link);
  if (!parts) return std::nullopt;
  const auto host =
      std::find_if(short_link_hosts.begin(), short_link_hosts.end(),
                   [&](std::string_view known) { return ascii_iequal(parts->host, known); });
  if (host == short_link_hosts.end()) return std::nullopt;
  std::string_view path =
      parts->rest.substr(0, std::min(parts->rest.find_first_of("?#"), parts->rest.size()));
  path = without_trailing_slash(path);
  if (!path.starts_with('/')) return std::nullopt;
  const std::string_view code = path.substr(1);
  const bool plain = std::all_of(code.begin(), code.end(), [](char c) {
    return is_letter(c) || is_digit(c) || c == '-' || c == '_';
  });
  if (code.empty() || code.size() > max_code || !plain) return std::nullopt;
  return "https://" + std::string(*host) + "/" + std::string(code);
}

}  // namespace

std::optional<link_target> link_target_of(std::string_view link) {
  const std::optional<link_parts> parts = parts_of(link);
  if (!parts || !is_service_host(parts->host)) return std::nullopt;
  std::string_view rest = parts->rest;
  if (rest.starts_with("/#/")) {
    rest.remove_prefix(2);
    return target_of_route(rest.substr(0, std::min(rest.find('#'), rest.size())), true);
  }
  return target_of_route(rest.substr(0, std::min(rest.find('#'), rest.size())), false);
}

std::optional<pasted_link> find_pasted_link(std::string_view text) {
  std::size_t found = find_any_case(text, service_host);
  for (const std::string_view host : short_link_hosts)
    found = std::min(found, find_any_case(text, host));
  if (found == std::string_view::npos) return std::nullopt;

  // Back to where the host's name begins, then over its scheme.
  std::size_t start = found;
  while (start > 0 && is_host_char(text[start - 1])) --start;
  if (start >= 3 && text.substr(start - 3, 3) == "://") {
    std::size_t scheme = start - 3;
    while (scheme > 0 && is_scheme_char(text[scheme - 1])) --scheme;
    if (scheme < start - 3) start = scheme;
  }
  std::size_t end = start;
  while (end < text.size() && !ends_link(text[end])) ++end;

  pasted_link link{
      .text = std::string(text.substr(start, end - start)), .target = {}, .short_link = {}};
  link.target = link_target_of(link.text);
  if (!link.target) link.short_link = short_link_of(link.text);
  return link;
}

}  // namespace quavelin
