#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/files.h"

namespace quavelin::platform {
namespace {

namespace fs = std::filesystem;

// A fresh empty working directory for the length of a test, made with the
// standard library alone so that the test reads the same on every system.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("quavelin-files-" + std::to_string(std::random_device()()));
    fs::create_directory(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  // Names are UTF-8 inside the program.
  static fs::path path_of(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
  }
  static std::string content_of(const std::string& name) {
    std::ifstream in(path_of(name), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

 private:
  fs::path previous_;
  fs::path dir_;
};

TEST_F(FilesTest, CreatesOnlyAFileThatIsNotThereYet) {
  EXPECT_TRUE(new_file::create("歌曲.part").has_value());
  EXPECT_TRUE(fs::exists(path_of("歌曲.part")));
  EXPECT_FALSE(new_file::create("歌曲.part").has_value());
}

TEST_F(FilesTest, AWrittenFileTakesTheSongsNameReplacingAnOldOne) {
  {
    auto old = new_file::create("歌曲-甲.mp3");
    old->write_all("old song");
    old->flush_and_close();
  }
  auto part = new_file::create(".song.part");
  part->write_all("ID3");
  part->write_all(std::string(100000, 'x'));
  part->flush_and_close();
  rename_file(".song.part", "歌曲-甲.mp3");
  EXPECT_EQ(content_of("歌曲-甲.mp3"), "ID3" + std::string(100000, 'x'));
  EXPECT_FALSE(fs::exists(".song.part"));
}

TEST_F(FilesTest, RemovalSaysWhetherTheFileWasThere) {
  new_file::create("163.db");
  EXPECT_EQ(remove_file("163.db"), removal::removed);
  EXPECT_EQ(remove_file("163.db"), removal::absent);
  fs::create_directory("folder");
  EXPECT_EQ(remove_file("folder"), removal::failed);
}

// Last words remove a song's file while the download still has it open; it
// must not come back under the song's name afterwards.
TEST_F(FilesTest, AFileRemovedWhileOpenIsGoneAndCannotBeRenamed) {
  auto part = new_file::create(".song.part");
  part->write_all("half a song");
  EXPECT_EQ(remove_file(".song.part"), removal::removed);
  try {
    part->write_all("the rest");
    part->flush_and_close();
  } catch (const std::system_error&) {
    // Either way the file stays gone.
  }
  EXPECT_THROW(rename_file(".song.part", "song.mp3"), std::system_error);
  EXPECT_FALSE(fs::exists(".song.part"));
  EXPECT_FALSE(fs::exists("song.mp3"));
}

TEST_F(FilesTest, FailuresCarryTheSystemsWords) {
  try {
    new_file::create("missing-folder/song.part");
    FAIL() << "created a file in a missing folder";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
    EXPECT_STREQ(failure.what(), "No such file or directory");
  }
  try {
    rename_file("missing.part", "song.mp3");
    FAIL() << "renamed a missing file";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
  }
}

}  // namespace
}  // namespace quavelin::platform
