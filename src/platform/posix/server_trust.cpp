#include "platform/server_trust.h"

namespace quavelin::platform {

CURLcode check_server_by_system_trust(server_check& check) {
  // The system bundle alone: it holds every trusted certificate, and libcurl
  // keeps a trust store built from a bundle for the next request, where the
  // hashed directory beside it would make it read the bundle afresh.
  return curl_easy_setopt(check.transfer, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
}

}  // namespace quavelin::platform
