/*
 * Downloads songs with song_down from the fake service into a temporary working directory and
 * checks the file, the printed line, the return value and the progress reports. A scenario sets
 * what the service answers for a song id; the fixture's download() then runs song_down with its
 * output captured. The failure tests put an earlier copy in place first and expect it unchanged,
 * with nothing else in the directory.
 */
#include "download/song_down.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "crawl/page_request.h"
#include "net/http_get.h"
#include "sandboxed/fake_service_client.h"

namespace quavelin {
namespace {

namespace fs = std::filesystem;
using testing::base64;
using testing::det_bytes;
using testing::requests_containing;
using testing::set_scenario;

// Written as the JSON pair found in the request log, so it can be searched for directly in a
// record.
constexpr const char* fixed_user_agent =
    "[\"User-Agent\", \"Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.6) "
    "Gecko/20091201 Firefox/3.5.6\"]";

// A file that cannot be opened reads as an empty string, so only a comparison with non-empty text
// proves that it exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Each test downloads into a fresh, empty working directory of its own.
class song_down_test : public ::testing::Test {
 protected:
  // song_down is given no directory, so the test moves the process into a new one. mkdtemp
  // replaces the X's in the string's own buffer, which is why pattern holds the final path
  // afterwards.
  void SetUp() override {
    previous_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "song_down.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
  }
  // The order matters: the process leaves the directory first, then the mount goes, then the
  // directory, since a mount point cannot be removed. MNT_DETACH lets the unmount succeed even if
  // something still uses it.
  void TearDown() override {
    fs::current_path(previous_);
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }

  // Lists every name, so a temporary file left behind fails the comparison just as a wrong name
  // does.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Downloads and returns what song_down printed; `arrived` tells whether
  // it said the song did not fail.
  std::string download(const std::string& id, const std::string& song, const std::string& art,
                       bool arrived = true) {
    ::testing::internal::CaptureStdout();
    const bool ok = song_down(id, song, art);
    EXPECT_EQ(ok, arrived) << id;
    return ::testing::internal::GetCapturedStdout();
  }

  fs::path previous_;
  fs::path dir_;
  // Set only after a mount has succeeded, so that TearDown does not unmount what was never
  // mounted.
  bool mounted_ = false;
};

TEST_F(song_down_test, writes_the_exact_bytes_named_after_song_and_artist_with_the_fixed_agent) {
  const std::string bytes = det_bytes(70000);
  set_scenario(R"({"media": {"sd-exact": {"body_b64": ")" + base64(bytes) + R"("}}})");
  // The download must send its fixed agent whatever this holds.
  header = {"User-Agent: " + std::string(ua_list[4])};  // this process chose another identity

  EXPECT_EQ(download("sd-exact", "晴天", "周杰伦"), "晴天-周杰伦.mp3下载完成！\n");

  EXPECT_EQ(entries(), std::set<std::string>{"晴天-周杰伦.mp3"});
  // Compared inside EXPECT_TRUE so that a mismatch does not print 70000 raw bytes.
  EXPECT_TRUE(read_file("晴天-周杰伦.mp3") == bytes);
  // The media link answered with a redirect to the media host; both requests
  // carried the download's own User-Agent.
  const auto requests = requests_containing("sd-exact.mp3\"");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("\"scheme\": \"http\", \"host\": \"" + std::string(service_host) +
                             "\", \"method\": \"GET\", "
                             "\"target\": \"/song/media/outer/url?id=sd-exact.mp3\""),
            std::string::npos)
      << requests[0];
  EXPECT_EQ(requests[1].find("\"host\": \"" + std::string(service_host)), std::string::npos)
      << requests[1];
  for (const std::string& request : requests) {
    EXPECT_NE(request.find(fixed_user_agent), std::string::npos) << request;
  }
}

TEST_F(song_down_test, reports_progress_as_the_bytes_arrive_with_the_announced_length) {
  // 3 << 20 is 3145728 bytes, enough to arrive in more than one piece.
  const std::string bytes = det_bytes(3 << 20);
  set_scenario(R"({"media": {"sd-progress": {"body_b64": ")" + base64(bytes) + R"("}}})");
  std::vector<std::uint64_t> received;
  std::vector<std::optional<std::uint64_t>> lengths;
  ::testing::internal::CaptureStdout();
  song_down("sd-progress", "进度", "歌手", [&](const batch_progress& now) {
    // in_flight is a running total, not the size of a piece, and has to grow with each report.
    EXPECT_TRUE(received.empty() || now.in_flight > received.back()) << now.in_flight;
    received.push_back(now.in_flight);
    lengths.push_back(now.length);
  });
  ::testing::internal::GetCapturedStdout();
  // A body of several pieces is reported piece by piece, never counting the
  // redirect's own answer, and ends at the song's size.
  EXPECT_GT(received.size(), 1u);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), bytes.size());
  for (const auto& length : lengths) EXPECT_EQ(length, bytes.size());
}

TEST_F(song_down_test, names_with_separators_and_controls_stay_in_the_working_directory) {
  // The message keeps the names as given, while in the file name each slash, backslash and tab
  // becomes an underscore: "../a/b\c" turns into ".._a_b_c". Dots stay, being harmless without a
  // separator.
  EXPECT_EQ(download("sd-names", "../a/b\\c", "..\t.."), "../a/b\\c-..\t...mp3下载完成！\n");
  EXPECT_EQ(entries(), std::set<std::string>{".._a_b_c-.._...mp3"});
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "a"));
}

TEST_F(song_down_test, a_second_download_replaces_the_first_but_an_empty_body_replaces_nothing) {
  // Far longer than the new body, so any remainder of the old file would show in the comparison.
  write_file("空-歌手.mp3", std::string(100000, 'x'));
  set_scenario(R"({"media": {"sd-again": {"body_b64": "c29uZw=="}}})");
  EXPECT_EQ(download("sd-again", "空", "歌手"), "空-歌手.mp3下载完成！\n");
  EXPECT_EQ(read_file("空-歌手.mp3"), "song");

  // An empty answer counts as a failure, although the request itself succeeds, and the copy from
  // the first download has to survive it.
  set_scenario(R"({"faults": {"/song/media/outer/url?id=sd-again.mp3": {"empty": true}}})");
  EXPECT_TRUE(download("sd-again", "空", "歌手", false).starts_with("空-歌手.mp3下载失败："));
  EXPECT_EQ(entries(), std::set<std::string>{"空-歌手.mp3"});
  EXPECT_EQ(read_file("空-歌手.mp3"), "song");
}

TEST_F(song_down_test, a_failed_request_leaves_no_file_and_the_earlier_copy_untouched) {
  // Announces 100000 bytes but holds 5000, so the transfer breaks off after data has already
  // arrived.
  const std::string truncated = R"({"body_b64": ")" + base64(det_bytes(5000)) +
                                R"(", "headers": {"Content-Length": "100000"}})";
  // Three points of failure: an error status for the media, a body cut short, and a redirect to a
  // scheme that is refused.
  set_scenario(R"({"media": {"sd-404": {"status": 404}, "sd-cut": )" + truncated +
               R"(}, "faults": {"/song/media/outer/url?id=sd-file.mp3": )"
               R"({"redirect": "file:///etc/hostname"}}})");
  for (const char* id : {"sd-404", "sd-cut", "sd-file"}) {
    // Written anew for each id, so that one case cannot hide damage done by another.
    write_file("歌-手.mp3", "earlier copy");
    EXPECT_TRUE(download(id, "歌", "手", false).starts_with("歌-手.mp3下载失败：")) << id;
    EXPECT_EQ(entries(), std::set<std::string>{"歌-手.mp3"}) << id;
    EXPECT_EQ(read_file("歌-手.mp3"), "earlier copy") << id;
  }
}

TEST_F(song_down_test, a_full_disk_leaves_no_file_and_the_earlier_copy_untouched) {
  // A file system of 64k cannot hold the 200000 bytes of the song, so writing fails part of the
  // way. Mounting needs the privileges the sandbox provides.
  ASSERT_EQ(::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  mounted_ = true;
  fs::current_path(dir_);  // onto the new file system, not the directory beneath it
  write_file("满-盘.mp3", "earlier copy");
  set_scenario(R"({"media": {"sd-full": {"body_b64": ")" + base64(det_bytes(200000)) + R"("}}})");
  // Built from the error code so that the expected text follows the system's own wording.
  const std::system_error full_disk(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(download("sd-full", "满", "盘", false),
            "满-盘.mp3下载失败：" + std::string(full_disk.what()) + "\n");
  // The partly written file must be gone as well, not just kept apart from the earlier copy.
  EXPECT_EQ(entries(), std::set<std::string>{"满-盘.mp3"});
  EXPECT_EQ(read_file("满-盘.mp3"), "earlier copy");
}

}  // namespace
}  // namespace quavelin
