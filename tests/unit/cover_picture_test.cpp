/*
 * Checks that take_cover tells JPEG from PNG by the leading bytes, keeps the picture's bytes
 * unchanged and refuses anything else with one fixed message.
 */
#include "tag/cover_picture.h"

#include <gtest/gtest.h>

#include <string>

namespace quavelin {
namespace {

TEST(cover_picture, is_known_by_its_first_bytes) {
  const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
  const std::string png("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
  EXPECT_EQ(take_cover(jpeg).mime, "image/jpeg");
  EXPECT_EQ(take_cover(jpeg).bytes, jpeg);
  EXPECT_EQ(take_cover(png).mime, "image/png");
  EXPECT_EQ(take_cover(png).bytes, png);
  // The near misses are a JPEG start cut to two bytes, a PNG signature one byte short of its
  // eight, and a JPEG start that is not at the front.
  for (const std::string& other :
       {std::string(), std::string("\xFF\xD8", 2), std::string("\x89PNG\r\n\x1A", 7),
        std::string("<html><body>404</body></html>"), std::string("GIF89a"),
        std::string("\x00\xFF\xD8\xFF", 4)}) {
    try {
      take_cover(other);
      ADD_FAILURE() << "taken: " << other;
    } catch (const cover_picture_error& failure) {
      EXPECT_STREQ(failure.what(), "服务器返回的封面不是JPEG或PNG图片") << other;
    }
  }
}

}  // namespace
}  // namespace quavelin
