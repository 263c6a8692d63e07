#include "crawl/intdatabase.h"

#include <stdexcept>

namespace quavelin {

void intdatabase()  { throw std::logic_error("not built yet"); }

}  // namespace quavelin
