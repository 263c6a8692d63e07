/*
 * Gives the calling process's id; a forked child gets its own.
 */
#include "platform/system.h"

#include <unistd.h>

namespace quavelin::platform {

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace quavelin::platform
