#include "download/song_down.h"

#include <stdexcept>

namespace quavelin {

std::string song_file_name(std::string_view, std::string_view)  { throw std::logic_error("not built yet"); }

void song_down(const std::string&, const std::string&, const std::string&)  { throw std::logic_error("not built yet"); }

}  // namespace quavelin
