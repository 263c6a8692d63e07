/*
 * Sorts errno values into the kinds of socket_error, so that EPIPE and ECONNRESET both become
 * reset; a number without a case, 0 included, becomes other.
 */
#include "platform/socket_errors.h"

#include <cerrno>

namespace quavelin::platform {

socket_error socket_error_of(long number) {
  switch (number) {
    case ECONNREFUSED:
      return socket_error::refused;
    case ECONNRESET:
    case EPIPE:
      return socket_error::reset;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
      return socket_error::unreachable;
    case ETIMEDOUT:
      return socket_error::timed_out;
    default:
      return socket_error::other;
  }
}

}  // namespace quavelin::platform
