#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace quavelin {

// How many removals on a signal can live at once; one more throws.
inline constexpr std::size_t removals_at_once = 8;

// For its lifetime, a signal that would end the program first removes the
// file of the given name (a name it need not have created yet: it is one of
// ours). Several can live at once, in any order: a batch has a few songs
// and their lyrics in flight.
class removal_on_signal {
 public:
  explicit removal_on_signal(const std::string& name);
  ~removal_on_signal();
  removal_on_signal(const removal_on_signal&) = delete;
  removal_on_signal& operator=(const removal_on_signal&) = delete;

 private:
  std::size_t slot_;
};

// A file being written under a name of its own in the working directory. It
// takes its real name only once every byte is safely on disk; until then
// the destructor removes it, and so does a signal that ends the program, so
// neither a failure nor an interruption leaves anything behind.
class temporary_file {
 public:
  temporary_file();
  ~temporary_file();
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  void write_all(std::string_view bytes) { file_->write_all(bytes); }
  // Overwrites bytes written before, once everything is written.
  void write_at(std::uint64_t offset, std::string_view bytes) { file_->write_at(offset, bytes); }

  void rename_to(const std::string& target);

 private:
  std::string name_;
  std::optional<removal_on_signal> removal_;  // outlives the file: it goes before the handler does
  std::optional<platform::new_file> file_;
  bool renamed_ = false;
};

}  // namespace quavelin
