// Placeholder until console control events are built for Windows.
#include "platform/signals.h"

namespace quavelin::platform {

ending_signals_blocked::ending_signals_blocked() = default;
ending_signals_blocked::~ending_signals_blocked() = default;
ending_signal_guard::ending_signal_guard(void (*)()) {}
ending_signal_guard::~ending_signal_guard() = default;

}  // namespace quavelin::platform
