// Placeholder until files are built for Windows.
#include "platform/files.h"

#include <cstdio>
#include <stdexcept>

namespace quavelin::platform {

std::optional<new_file> new_file::create(const std::string&) {
  throw std::runtime_error("not built for Windows yet");
}
new_file::new_file(new_file&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
new_file& new_file::operator=(new_file&&) noexcept { return *this; }
new_file::~new_file() = default;
void new_file::write_all(std::string_view) {}
void new_file::flush_and_close() {}
void rename_file(const std::string&, const std::string&) {}
removal remove_file(const char* name) noexcept {
  return std::remove(name) == 0 ? removal::removed : removal::failed;
}

}  // namespace quavelin::platform
