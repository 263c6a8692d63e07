#include "platform/signals.h"

#include <stdexcept>

#include "platform/ending_signal_handling.h"

namespace quavelin::platform {
namespace {

// At most this many guards at once: a download's file inside the terminal
// settings of the download, with room to spare.
constexpr int max_guards = 4;

// Read by the handlers; changed only while every ending signal is held back.
void (*last_words_of[max_guards])();
int guards = 0;

}  // namespace

void internal::say_last_words() noexcept {
  for (int i = guards - 1; i >= 0; --i) last_words_of[i]();
}

ending_signal_guard::ending_signal_guard(void (*last_words)()) {
  const ending_signals_blocked blocked;
  if (guards == max_guards) throw std::logic_error("too many ending-signal guards");
  if (guards == 0) internal::catch_ending_signals();
  last_words_of[guards++] = last_words;
}

ending_signal_guard::~ending_signal_guard() {
  const ending_signals_blocked blocked;
  if (--guards == 0) internal::release_ending_signals();
}

}  // namespace quavelin::platform
