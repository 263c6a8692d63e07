#include "download/search_db.h"

#include <stdexcept>

namespace quavelin {

// Throws std::logic_error on every call, whatever the two strings hold.
void search_db(const std::string&, const std::string&)  { throw std::logic_error("not built yet"); }

}  // namespace quavelin
