/*
 * Sorts Winsock error numbers into the program's own few kinds with one stateless switch; a number
 * it does not list becomes `other`, so the caller always gets an answer.
 */
#include "platform/socket_errors.h"

#include <winsock2.h>

namespace quavelin::platform {

socket_error socket_error_of(long number) {
  switch (number) {
    case WSAECONNREFUSED:
      return socket_error::refused;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return socket_error::reset;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
      return socket_error::unreachable;
    case WSAETIMEDOUT:
      return socket_error::timed_out;
    default:
      return socket_error::other;
  }
}

}  // namespace quavelin::platform
