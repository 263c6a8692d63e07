#include "download/temporary_file.h"

#include <array>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/signals.h"
#include "platform/system.h"

namespace quavelin {
namespace {

// Last words may only make async-signal-safe calls, so the names wait ready
// in fixed buffers; an unused slot holds an empty name.
constexpr std::size_t name_capacity = 128;
char slots[removals_at_once][name_capacity];

void remove_named_files() {
  for (const char* name : slots) {
    if (name[0] != '\0') platform::remove_file(name);
  }
}

// One guard serves every slot, made with the first name and ended with the
// last, so that the slots may be freed in any order.
std::optional<platform::ending_signal_guard> guard;
std::size_t slots_in_use = 0;

}  // namespace

removal_on_signal::removal_on_signal(const std::string& name) {
  if (name.empty() || name.size() >= name_capacity) {
    throw std::length_error("temporary name too long");
  }
  if (slots_in_use == 0) guard.emplace(remove_named_files);
  // The handler never sees half a name.
  const platform::ending_signals_blocked blocked;
  for (slot_ = 0; slot_ < removals_at_once; ++slot_) {
    if (slots[slot_][0] != '\0') continue;
    std::memcpy(slots[slot_], name.c_str(), name.size() + 1);
    ++slots_in_use;
    return;
  }
  if (slots_in_use == 0) guard.reset();
  throw std::length_error("too many temporary files at once");
}

removal_on_signal::~removal_on_signal() {
  {
    const platform::ending_signals_blocked blocked;
    slots[slot_][0] = '\0';
  }
  if (--slots_in_use == 0) guard.reset();
}

temporary_file::temporary_file() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    name_ = ".song-" + std::to_string(platform::process_id()) + "-" + std::to_string(random()) +
            ".part";
    // Named before it exists, so no moment is left without removal; a name
    // of this form that exists already can only be a leftover of ours.
    removal_.reset();
    removal_.emplace(name_);
    file_ = platform::new_file::create(name_);
    if (file_) return;
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists));
}

temporary_file::~temporary_file() {
  file_.reset();
  if (!renamed_) platform::remove_file(name_.c_str());
}

void temporary_file::rename_to(const std::string& target) {
  file_->flush_and_close();
  platform::rename_file(name_, target);
  renamed_ = true;
}

}  // namespace quavelin
