/*
 * Checks the Chinese sentences shown for failures. Codes from libcurl, the C library and SQLite
 * first become a failure_reason through their own helper, while the program's own refusals are
 * written as a reason directly; failure_words then turns the reason into text. The last test goes
 * in from the other end, with exceptions and exception pointers, and expects the same sentences or
 * a general one for an unknown error.
 */
#include "console/failure_words.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "catalogue/sqlite_handle.h"
#include "net/curl_failure.h"

namespace quavelin {
namespace {

using platform::certificate_fault;

struct words_case {
  std::string label;
  failure_reason reason;
  std::string words;
};

void PrintTo(const words_case& c, std::ostream* out) { *out << c.label; }

class failure_words_table : public ::testing::TestWithParam<words_case> {};

TEST_P(failure_words_table, says_the_reason_in_chinese_with_what_helps) {
  const words_case& c = GetParam();
  EXPECT_EQ(failure_words(c.reason), c.words);
  // The exception built from a reason must carry the same text, so that code which sees only
  // what() gets the same words.
  EXPECT_STREQ(failure(c.reason).what(), c.words.c_str());
}

failure_reason curl(CURLcode code) { return curl_failure(code); }

// In the table the code shows up in the words just for certificate_fault::other, so the named
// faults leave it at 0.
failure_reason certificate(certificate_fault fault, long code = 0) {
  return curl_failure(CURLE_PEER_FAILED_VERIFICATION, nullptr, "music.163.com", fault, code);
}

// Codes without a sentence of their own show their source and number, as CURLE_FTP_ACCEPT_FAILED
// does with 10 and SQLITE_RANGE with 25. EDOM is converted here because its value belongs to the
// platform. SQLite's extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is
// 517 = 2 * 256 + 5, and 5 is SQLITE_BUSY. Left-out details change the sentence: a refused scheme
// is named when text is set and described when it is not.
INSTANTIATE_TEST_SUITE_P(
    codes, failure_words_table,
    ::testing::Values(
        // libcurl's codes, as a transfer without a connection reports them
        words_case{"resolve",
                   curl_failure(CURLE_COULDNT_RESOLVE_HOST, nullptr, "music.163.com", {}, 0),
                   "无法解析主机名 music.163.com"},
        words_case{"connect",
                   curl_failure(CURLE_COULDNT_CONNECT, nullptr, "m701.music.126.net", {}, 0),
                   "无法连接服务器 m701.music.126.net"},
        words_case{"nothing", curl(CURLE_GOT_NOTHING), "服务器没有回答就关闭了连接"},
        words_case{"receive", curl(CURLE_RECV_ERROR), "接收数据失败"},
        words_case{"cut", curl(CURLE_PARTIAL_FILE), "数据不完整（收到0字节后连接中断）"},
        words_case{"memory", curl(CURLE_OUT_OF_MEMORY), "内存不足"},
        words_case{"unknown curl", curl(CURLE_FTP_ACCEPT_FAILED), "未知错误（libcurl 错误码 10）"},
        // certificates, as each system's check names their faults
        words_case{"issuer", certificate(certificate_fault::unknown_issuer),
                   "服务器证书不可信（颁发者未知）"},
        words_case{"self-signed", certificate(certificate_fault::self_signed),
                   "服务器证书不可信（自签名证书）"},
        words_case{"expired", certificate(certificate_fault::expired),
                   "服务器证书不可信（已过期或尚未生效）"},
        words_case{"host", certificate(certificate_fault::wrong_host),
                   "服务器证书不可信（证书不属于 music.163.com）"},
        words_case{"other certificate", certificate(certificate_fault::other, 50),
                   "服务器证书不可信（错误码 50）"},
        // what the program refuses itself
        words_case{
            "status", {.kind = failure_kind::http_status, .status = 404}, "服务器返回 HTTP 404"},
        words_case{"no location",
                   {.kind = failure_kind::redirect_without_location, .status = 302},
                   "服务器返回 HTTP 302，但没有给出跳转地址"},
        words_case{"scheme",
                   {.kind = failure_kind::redirect_scheme_refused, .text = "ftp"},
                   "拒绝重定向到 ftp 地址"},
        words_case{"no scheme",
                   {.kind = failure_kind::redirect_scheme_refused},
                   "拒绝重定向到不是 http 或 https 的地址"},
        words_case{"silence", {.kind = failure_kind::no_data_for_30_seconds}, "30秒内没有收到数据"},
        words_case{"short",
                   {.kind = failure_kind::answer_cut, .bytes = 1000, .expected = 65536},
                   "数据不完整（收到1000字节，应为65536字节）"},
        words_case{
            "artist page",
            {.kind = failure_kind::on_artist_page, .text = "6452", .detail = "服务器返回 HTTP 404"},
            "歌手6452的页面：服务器返回 HTTP 404"},
        // the C library's numbers
        words_case{"disk full", errno_failure(ENOSPC), "磁盘空间不足"},
        words_case{"permission", errno_failure(EACCES), "没有写入权限"},
        words_case{"read-only", errno_failure(EROFS), "文件系统只读"},
        words_case{"unknown errno", errno_failure(EDOM),
                   "未知错误（系统错误码 " + std::to_string(EDOM) + "）"},
        // SQLite's result codes, primary and extended
        words_case{"corrupt", sqlite_failure(SQLITE_CORRUPT), "曲库文件已损坏"},
        words_case{"not a database", sqlite_failure(SQLITE_NOTADB), "不是曲库文件"},
        words_case{"busy", sqlite_failure(SQLITE_BUSY_SNAPSHOT), "曲库被其他程序占用"},
        words_case{"locked", sqlite_failure(SQLITE_LOCKED), "曲库被其他程序占用"},
        words_case{"sqlite full", sqlite_failure(SQLITE_FULL), "磁盘空间不足"},
        words_case{"io", sqlite_failure(SQLITE_IOERR_WRITE), "磁盘读写出错"},
        words_case{"unknown sqlite", sqlite_failure(SQLITE_RANGE), "未知错误（SQLite 错误码 25）"},
        words_case{"windows",
                   {.source = code_source::windows, .code = 0x800B0109},
                   "未知错误（Windows 错误码 0x800B0109）"},
        words_case{"icu", {.source = code_source::icu, .code = 1}, "未知错误（ICU 错误码 1）"}),
    [](const auto& info) {
      // Test names take letters, digits and underscores, but these labels have spaces and hyphens:
      // "self-signed" becomes "self_signed". Labels that differ only in such a character would
      // collide. The cast is needed because std::isalnum is undefined for negative char values.
      std::string name;
      for (const char c : info.param.label)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(failure_words, of_anything_thrown) {
  EXPECT_EQ(failure_words(std::system_error(ENOSPC, std::generic_category())), "磁盘空间不足");
  // An errc code belongs to the generic category, as the ENOSPC above does, so permission_denied
  // gets the words for EACCES.
  EXPECT_EQ(failure_words(std::system_error(std::make_error_code(std::errc::permission_denied))),
            "没有写入权限");
  EXPECT_EQ(failure_words(std::bad_alloc()), "内存不足");
  // The text of an exception from elsewhere is not passed on, so its English stays out of the
  // message.
  EXPECT_EQ(failure_words(std::runtime_error("Something in English")), "未知错误");
  EXPECT_EQ(failure_words(std::make_exception_ptr(42)), "未知错误");
  // The reason inside the pointer has to be found again, so a failure that was captured and kept
  // loses none of its words.
  EXPECT_EQ(failure_words(std::make_exception_ptr(failure({.kind = failure_kind::song_empty}))),
            "服务器返回的歌曲是空的");
}

}  // namespace
}  // namespace quavelin
