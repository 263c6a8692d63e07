/*
 * Asks Windows for the calling process's id afresh on each call.
 */
#include "platform/system.h"

#include <windows.h>

namespace quavelin::platform {

unsigned long process_id() { return ::GetCurrentProcessId(); }

}  // namespace quavelin::platform
