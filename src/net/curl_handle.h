#pragma once
#include <curl/curl.h>

#include <memory>

namespace quavelin {

struct curl_easy_closer {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct curl_slist_freer {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

using curl_easy = std::unique_ptr<CURL, curl_easy_closer>;
using curl_header_list = std::unique_ptr<curl_slist, curl_slist_freer>;

}  // namespace quavelin
