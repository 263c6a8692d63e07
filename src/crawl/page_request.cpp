#include "crawl/page_request.h"

#include <stdexcept>

namespace quavelin {

const std::array<std::string_view, 9> ua_list{};
std::vector<std::string> header;

void choose_header()  { throw std::logic_error("not built yet"); }

std::string url_request(const std::string&)  { throw std::logic_error("not built yet"); }

}  // namespace quavelin
