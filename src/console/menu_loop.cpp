/*
 * Calling menu_loop throws std::logic_error at once, so no exit status is returned.
 */
#include "console/menu_loop.h"

#include <stdexcept>

namespace quavelin {

int menu_loop()  { throw std::logic_error("not built yet"); }

}  // namespace quavelin
