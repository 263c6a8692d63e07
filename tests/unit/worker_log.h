#pragma once
// A log that tasks in worker processes write to. What a worker runs is a
// plain function that cannot see what a test set up at run time; it only
// shares the working directory, where each process appends to a file of its
// own named after its process id, so that lines never interleave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console_redirect.h"
#include "crawl/worker_pool.h"
#include "platform/system.h"

namespace quavelin::testing {

inline void note(const std::string& what) {
  std::ofstream log("log-" + std::to_string(platform::process_id()), std::ios::app);
  log << what << '\n' << std::flush;
  if (!log) std::abort();
}

inline void nothing() {}
inline void note_start() { note("start"); }
inline void note_task(std::size_t task, const report_counts&) { note(std::to_string(task)); }

class PoolTest : public ::testing::Test {
 protected:
  // What each process wrote, in its order.
  std::map<unsigned long, std::vector<std::string>> by_process() const {
    std::map<unsigned long, std::vector<std::string>> out;
    for (const auto& file : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = file.path().filename().string();
      if (name.rfind("log-", 0) != 0) continue;
      auto& lines = out[std::stoul(name.substr(4))];
      std::ifstream in(file.path());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return out;
  }
  // Everything written, sorted.
  std::vector<std::string> all_sorted() const {
    std::vector<std::string> out;
    for (const auto& [pid, lines] : by_process()) out.insert(out.end(), lines.begin(), lines.end());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Records the lost tasks with their reasons.
  std::function<void(std::size_t, const std::string&)> lost() {
    return [this](std::size_t task, const std::string& reason) {
      EXPECT_TRUE(lost_.emplace(task, reason).second) << "task " << task << " lost twice";
    };
  }

  scratch_directory dir_;
  std::map<std::size_t, std::string> lost_;
};

}  // namespace quavelin::testing
