#pragma once
// What the library tests need to steer and observe the fake music service
// that tests/sandbox/run-in-sandbox.sh starts around them.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/service_host.h"

namespace quavelin::testing {

inline std::string state_dir() {
  const char* dir = std::getenv("FAKE_SERVICE_DIR");
  if (dir == nullptr) throw std::runtime_error("run me inside tests/sandbox/run-in-sandbox.sh");
  return dir;
}

inline std::string service_url(std::string_view scheme, std::string_view target) {
  return std::string(scheme) + "://" + std::string(service_host) + std::string(target);
}

// Replaces the scenario; the service reads it afresh for every request.
inline void set_scenario(const std::string& json) {
  const std::string path = state_dir() + "/scenario.json";
  {
    std::ofstream out(path + ".new", std::ios::binary | std::ios::trunc);
    out << json;
  }
  if (std::rename((path + ".new").c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

// The logged requests (JSON lines) that hold this text.
inline std::vector<std::string> requests_containing(std::string_view text) {
  std::ifstream in(state_dir() + "/requests.jsonl", std::ios::binary);
  std::vector<std::string> found;
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// When a logged request arrived, in seconds of the service's monotonic clock.
inline double request_time(const std::string& record) {
  const auto at = record.find("\"time\": ");
  if (at == std::string::npos) throw std::runtime_error("no time in " + record);
  return std::stod(record.substr(at + 8));
}

// The "headers" list of a logged request or of an /_t/echo body, as JSON text.
inline std::string headers_json(const std::string& record) {
  const auto begin = record.find("\"headers\": ");
  const auto end = record.find("]], ", begin);
  if (begin == std::string::npos || end == std::string::npos) return "";
  return record.substr(begin + 11, end + 2 - (begin + 11));
}

// The service's det_bytes(n): every byte value in turn.
inline std::string det_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 256);
  return bytes;
}

inline std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

}  // namespace quavelin::testing
