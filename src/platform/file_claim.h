#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace quavelin::platform {

// A claim on a file that every process sees, held while the claim lives and
// gone however its process ends (a crash, SIGKILL, a power cut). It is a lock
// on one byte far beyond the end of any file, so that it leaves the file's own
// readers and writers (SQLite's locks included) alone.
class file_claim {
 public:
  file_claim(file_claim&& other) noexcept;
  file_claim& operator=(file_claim&& other) noexcept;
  ~file_claim();

  // Claims the file, making it (empty) when it is not there, and waiting while
  // another process holds it. Throws std::system_error when the file can be
  // neither opened nor made for writing.
  static file_claim wait_for(const std::string& name);
  // Claims the file when it is there and no other process holds it; nothing
  // otherwise.
  static std::optional<file_claim> try_now(const std::string& name);

  // Whether the claim made the file, and no other process has claimed it
  // since: then it is as it was made, empty.
  bool made_file() const { return made_; }
  // Cuts the claimed file to no bytes at all. Throws std::system_error.
  void empty_file();

 private:
  file_claim(std::intptr_t handle, bool made) : handle_(handle), made_(made) {}
  std::intptr_t handle_;
  bool made_;
};

}  // namespace quavelin::platform
