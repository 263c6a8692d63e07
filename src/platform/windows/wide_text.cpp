/*
 * Converts text in two passes of the same system call: the first, given no buffer, only counts,
 * and the second fills a string of exactly that size.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace quavelin::platform {
namespace {

// The system calls take an int length; a larger size would turn negative, and -1 means "up to the
// terminating null".
int length_of(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long");
  return static_cast<int>(size);
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  // The system call rejects a length of 0, so empty text is answered here.
  if (utf8.empty()) return {};
  const int size = length_of(utf8.size());
  const int wide_size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), wide_size);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = length_of(wide.size());
  // Counts bytes, not characters: one UTF-16 unit for the euro sign needs 3.
  const int utf8_size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(utf8_size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), utf8_size, nullptr, nullptr);
  return utf8;
}

}  // namespace quavelin::platform
