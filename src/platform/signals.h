#pragma once
#include <cstddef>

namespace quavelin::platform {

// An ending signal is what ends the program from outside while it runs: on
// Debian every signal whose default action ends the process and that a
// handler can catch (the crashes, the requests to end, and those nobody
// defines a use for, SIGIO, SIGPWR and the real-time signals, that end a
// process all the same); on Windows the console's control events (Ctrl-C,
// Ctrl-Break, the console closing, logoff, shutdown), a crash that nothing
// catches, and abort().

// While a guard lives, an ending signal first runs its last words (and those
// of the guards made before it that still live, latest first), then takes the
// course it would have taken without any guard: the handler the program had,
// or the end of the program by that signal. A signal the program was started
// with ignored stays ignored. Last words may only make async-signal-safe
// calls; guards end in the reverse order of their making.
class ending_signal_guard {
 public:
  explicit ending_signal_guard(void (*last_words)());
  ~ending_signal_guard();
  ending_signal_guard(const ending_signal_guard&) = delete;
  ending_signal_guard& operator=(const ending_signal_guard&) = delete;
};

// Holds back every ending signal for its lifetime, so that a handler never
// sees what is being changed half-changed. Where the handler runs beside the
// program instead of interrupting it (Windows handles a control event on a
// thread of its own), the handler waits for the section to end, and a section
// begun once the last words have been said waits for the end of the program:
// what they undid is not done again behind them.
class ending_signals_blocked {
 public:
  ending_signals_blocked();
  ~ending_signals_blocked();
  ending_signals_blocked(const ending_signals_blocked&) = delete;
  ending_signals_blocked& operator=(const ending_signals_blocked&) = delete;

 private:
  alignas(8) unsigned char before_[256];  // what was held back before, as the system keeps it
};

}  // namespace quavelin::platform
