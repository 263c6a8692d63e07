/*
 * Matches the JPEG and PNG signatures against the front of the bytes, then moves them into the
 * result; empty input matches neither and throws.
 */
#include "tag/cover_picture.h"

#include <string_view>
#include <utility>

namespace quavelin {

cover_picture take_cover(std::string bytes) {
  const std::string_view start(bytes);
  if (start.starts_with("\xFF\xD8\xFF")) return {.mime = "image/jpeg", .bytes = std::move(bytes)};
  if (start.starts_with("\x89PNG\r\n\x1A\n")) {
    return {.mime = "image/png", .bytes = std::move(bytes)};
  }
  throw cover_picture_error({.kind = failure_kind::cover_not_picture});
}

}  // namespace quavelin
