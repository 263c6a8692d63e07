#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/pasted_link.h"

// Whatever a user pastes or a short link's redirect names, the link found
// lies inside the text, is printable ASCII, and names at most one thing: an
// id of digits, or a short link's own request on its host.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::optional<quavelin::pasted_link> link = quavelin::find_pasted_link(text)) {
    if (link->text.empty() || text.find(link->text) == std::string_view::npos) std::abort();
    for (const char c : link->text) {
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
        std::abort();
      }
    }
    if (link->target && link->short_link) std::abort();
    if (link->target) {
      const std::string& id = link->target->id;
      if (id.empty() || id.size() > 20 || id.find_first_not_of("0123456789") != std::string::npos) {
        std::abort();
      }
      if (quavelin::link_target_of(link->text) != link->target) std::abort();
    }
    if (link->short_link && !link->short_link->starts_with("https://163cn.")) std::abort();
  }
  static_cast<void>(quavelin::link_target_of(text));
  return 0;
}
