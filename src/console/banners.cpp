#include "console/banners.h"

#include <stdexcept>

namespace quavelin {

void printmenu()  { throw std::logic_error("not built yet"); }

void printmenu1()  { throw std::logic_error("not built yet"); }

}  // namespace quavelin
