#include "net/http_get.h"

#include <stdexcept>

namespace quavelin {

std::string http_get(const std::string&, const std::vector<std::string>&, std::size_t)  { throw std::logic_error("not built yet"); }

}  // namespace quavelin
