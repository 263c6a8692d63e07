#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console_io.h"

// Any console line, however malformed, is a number or no number: never a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quavelin::parse_number(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
