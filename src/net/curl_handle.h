/*
 * Ties each kind of libcurl object to the libcurl function that frees it, so that an early return
 * or an exception leaks nothing. An empty owner calls no deleter.
 */
#pragma once
#include <curl/curl.h>

#include <memory>

namespace quavelin {

struct curl_easy_closer {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct curl_multi_closer {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct curl_share_closer {
  void operator()(CURLSH* share) const noexcept { curl_share_cleanup(share); }
};
struct curl_url_closer {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
// Strings that libcurl allocated must go back through curl_free, not delete.
struct curl_text_freer {
  void operator()(char* text) const noexcept { curl_free(text); }
};
// Frees every node from the head on, so an owner must hold the head.
struct curl_slist_freer {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

using curl_easy = std::unique_ptr<CURL, curl_easy_closer>;
using curl_multi = std::unique_ptr<CURLM, curl_multi_closer>;
using curl_share = std::unique_ptr<CURLSH, curl_share_closer>;
using curl_parsed_url = std::unique_ptr<CURLU, curl_url_closer>;
using curl_text = std::unique_ptr<char, curl_text_freer>;  // a string that libcurl made
using curl_header_list = std::unique_ptr<curl_slist, curl_slist_freer>;

}  // namespace quavelin
