#pragma once
// Between the shared signals.cpp and each system's own: the shared file keeps
// the stack of guards, each system catches its ending signals and holds them
// back. For the platform layer's own files.

namespace quavelin::platform::internal {

// Each system's: called with ending signals held back, when the first guard
// begins and when the last ends.
void catch_ending_signals();
void release_ending_signals();

// The shared file's, for each system's handlers: says the last words of every
// guard that lives, latest first. Async-signal-safe.
void say_last_words() noexcept;

}  // namespace quavelin::platform::internal
