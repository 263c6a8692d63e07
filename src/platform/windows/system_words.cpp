/*
 * Has Windows look up and allocate the message for an error code, trims its end in place through a
 * view, and copies the rest out as UTF-8 before the buffer is freed.
 */
#include "platform/windows/system_words.h"

#include <string_view>

#include "platform/windows/wide_text.h"

namespace quavelin::platform {
namespace {

// FormatMessageW's buffer, given back with LocalFree.
struct local_text {
  explicit local_text(wchar_t* text) : text_(text) {}
  ~local_text() { ::LocalFree(text_); }
  local_text(const local_text&) = delete;
  local_text& operator=(const local_text&) = delete;
  wchar_t* text_;
};

}  // namespace

std::string system_words(DWORD error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer through this argument, hence the cast. On
  // failure the length is 0 and `text` stays null, which gives an empty view.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const local_text owned(text);
  std::wstring_view words(text, length);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                            words.back() == L' ' || words.back() == L'.')) {
    words.remove_suffix(1);
  }
  return to_utf8(words);
}

}  // namespace quavelin::platform
