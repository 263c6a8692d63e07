#pragma once
#include <curl/curl.h>

#include <string>

#include "console/failure_words.h"
#include "platform/server_trust.h"

namespace quavelin {

// The failure of a transfer that libcurl ended with `code` on `easy`, on its
// way to `host`, with what the server check refused.
failure_reason curl_failure(CURLcode code, CURL* easy, const std::string& host,
                            platform::certificate_fault refusal, long refusal_code);

// The failure of a libcurl call that could not even start a transfer.
failure_reason curl_failure(CURLcode code);

}  // namespace quavelin
