#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace quavelin::platform {

// A claim on an existing file that every process sees, held while the claim
// lives and gone however its process ends (a crash, SIGKILL, a power cut).
// It is a lock on one byte far beyond the end of any file, so that it leaves
// the file's own readers and writers (SQLite's locks included) alone.
class file_claim {
 public:
  file_claim(file_claim&& other) noexcept;
  file_claim& operator=(file_claim&& other) noexcept;
  ~file_claim();

  // Claims the file, waiting while another process holds it; nothing when the
  // file is not there or cannot be opened.
  static std::optional<file_claim> wait_for(const std::string& name);
  // Claims the file when no other process holds it; nothing otherwise.
  static std::optional<file_claim> try_now(const std::string& name);

 private:
  explicit file_claim(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace quavelin::platform
