#pragma once
#include <windows.h>

#include <string>

namespace quavelin::platform {

// The system's own words for a Windows error code, in the user's language and
// without the line end and full stop it writes after them; empty when it has
// none for that code.
std::string system_words(DWORD error);

}  // namespace quavelin::platform
