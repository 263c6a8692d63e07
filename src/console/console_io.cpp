#include "console/console_io.h"

#include <stdexcept>

namespace quavelin {

void print_line(std::string_view)  { throw std::logic_error("not built yet"); }

std::string prompt_line(std::string_view)  { throw std::logic_error("not built yet"); }

std::optional<std::int64_t> parse_number(std::string_view)  { throw std::logic_error("not built yet"); }

void pause_for_key()  { throw std::logic_error("not built yet"); }

}  // namespace quavelin
