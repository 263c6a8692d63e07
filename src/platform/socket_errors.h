#pragma once

namespace quavelin::platform {

// What a socket's error number (the one libcurl reports as the system's)
// says about a connection.
enum class socket_error { refused, reset, unreachable, timed_out, other };

socket_error socket_error_of(long number);

}  // namespace quavelin::platform
