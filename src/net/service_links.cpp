#include "net/service_links.h"

#include <stdexcept>

namespace quavelin {

std::string category_link(int)  { throw std::logic_error("not built yet"); }

std::string artist_link(std::string_view)  { throw std::logic_error("not built yet"); }

std::string media_link(std::string_view)  { throw std::logic_error("not built yet"); }

}  // namespace quavelin
