// Half-written files and the signals that end the program: several at once,
// ended in any order, and every one still there goes with the program.

#include "download/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quavelin {
namespace {

namespace fs = std::filesystem;

TEST(temporary_file, an_ending_signal_removes_every_file_still_in_flight) {
  const fs::path dir =
      fs::temp_directory_path() / ("temporary_file." + std::to_string(std::random_device()()));
  fs::create_directories(dir);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fs::current_path(dir);
    auto first = std::make_unique<temporary_file>();
    auto second = std::make_unique<temporary_file>();
    auto third = std::make_unique<temporary_file>();
    first->write_all("a");
    second->rename_to("kept.mp3");
    first.reset();  // out of the order of their making
    auto fourth = std::make_unique<temporary_file>();
    third->write_all("c");
    fourth->write_all("d");
    std::raise(SIGTERM);
    std::_Exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"kept.mp3"});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quavelin
