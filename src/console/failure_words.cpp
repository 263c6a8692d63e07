#include "console/failure_words.h"

#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <utility>

namespace quavelin {
namespace {

std::string number(std::uint64_t value) { return std::to_string(value); }

// Names the library or system the number belongs to, since the same number means different things
// in each.
std::string unknown_words(code_source source, long long code) {
  switch (source) {
    case code_source::libcurl:
      return "未知错误（libcurl 错误码 " + std::to_string(code) + "）";
    case code_source::errno_number:
      return "未知错误（系统错误码 " + std::to_string(code) + "）";
    case code_source::sqlite:
      return "未知错误（SQLite 错误码 " + std::to_string(code) + "）";
    case code_source::icu:
      return "未知错误（ICU 错误码 " + std::to_string(code) + "）";
    case code_source::windows: {
      char hex[24];
      // Windows codes are shown as at least eight hex digits. The mask keeps the low 32 bits, so a
      // negative code is not sign-extended to sixteen digits: -1 reads 0xFFFFFFFF.
      std::snprintf(hex, sizeof hex, "0x%08llX",
                    static_cast<unsigned long long>(code) & 0xFFFFFFFFu);
      return std::string("未知错误（Windows 错误码 ") + hex + "）";
    }
    // With no source the number would mean nothing to the reader, so the code is left out.
    case code_source::none:
      break;
  }
  return "未知错误";
}

// The separating space comes with the host, so a sentence without a host closes up with no gap
// left in it.
std::string server(const failure_reason& r) { return r.host.empty() ? "" : " " + r.host; }

}  // namespace

// The table of words: one case per kind.
std::string failure_words(const failure_reason& r) {
  using k = failure_kind;
  switch (r.kind) {
    case k::unknown:
      return unknown_words(r.source, r.code);
    case k::out_of_memory:
      return "内存不足";
    case k::transfer_not_started:
      return "无法开始网络传输";
    case k::address_invalid:
      return "地址无效";
    case k::host_not_resolved:
      return "无法解析主机名" + server(r);
    case k::connection_refused:
      return "无法连接服务器" + server(r) + "（连接被拒绝）";
    case k::network_unreachable:
      return "无法连接服务器" + server(r) + "（网络不可达）";
    case k::connect_timed_out:
      return "无法连接服务器" + server(r) + "（连接超时）";
    case k::cannot_connect:
      return "无法连接服务器" + server(r);
    case k::connection_reset:
      return "连接被服务器重置";
    case k::connection_closed:
      return "服务器没有回答就关闭了连接";
    case k::send_failed:
      return "发送请求失败";
    case k::receive_failed:
      return "接收数据失败";
    case k::tls_failed:
      return "无法与服务器" + server(r) + "建立加密连接";
    case k::certificate_unknown_issuer:
      return "服务器证书不可信（颁发者未知）";
    case k::certificate_self_signed:
      return "服务器证书不可信（自签名证书）";
    case k::certificate_expired:
      return "服务器证书不可信（已过期或尚未生效）";
    case k::certificate_wrong_host:
      return "服务器证书不可信（证书不属于" + server(r) + "）";
    case k::certificate_revoked:
      return "服务器证书不可信（已被吊销）";
    case k::certificate_not_for_server:
      return "服务器证书不可信（不是服务器证书）";
    case k::certificate_distrusted:
      return "服务器证书不可信（已被标记为不信任）";
    case k::certificate_bad_signature:
      return "服务器证书不可信（签名无效）";
    case k::certificate_refused:
      return "服务器证书不可信（错误码 " + std::to_string(r.code) + "）";
    case k::answer_unreadable:
      return "服务器的回答无法识别";
    case k::http_status:
      return "服务器返回 HTTP " + std::to_string(r.status);
    case k::redirect_without_location:
      return "服务器返回 HTTP " + std::to_string(r.status) + "，但没有给出跳转地址";
    case k::redirect_scheme_refused:
      if (r.text.empty()) return "拒绝重定向到不是 http 或 https 的地址";
      return "拒绝重定向到 " + r.text + " 地址";
    case k::too_many_redirects:
      return "重定向次数过多";
    case k::no_data_for_30_seconds:
      return "30秒内没有收到数据";
    case k::too_frequent:
      return "请求过于频繁，请稍后再试";
    case k::answer_cut:
      if (!r.expected) return "数据不完整（收到" + number(r.bytes) + "字节后连接中断）";
      return "数据不完整（收到" + number(r.bytes) + "字节，应为" + number(*r.expected) + "字节）";
    case k::answer_too_large:
      return "回答过大（超过" + number(r.bytes) + "字节）";
    case k::on_artist_page:
      return "歌手" + r.text + "的页面：" + r.detail;
    case k::page_too_large:
      return "页面过大，无法解析";
    case k::page_unparsable:
      return "页面无法解析";
    case k::page_not_utf8:
      return "页面不是有效的UTF-8（第" + number(r.bytes) + "字节）";
    case k::no_artist_list:
      return "页面中没有歌手列表";
    case k::artist_entry_incomplete:
      return "歌手条目缺少名称或链接";
    case k::song_entry_incomplete:
      return "歌曲条目缺少名称或链接";
    case k::song_not_served:
      return "服务器未提供这首歌曲的下载";
    case k::song_is_web_page:
      return "服务器返回的是网页，不是歌曲";
    case k::song_empty:
      return "服务器返回的歌曲是空的";
    case k::lyrics_not_json:
      return "服务器返回的歌词不是JSON";
    case k::lyrics_unreadable:
      return "服务器返回的歌词格式无法识别";
    case k::lyrics_without_code:
      return "服务器返回的歌词没有状态码";
    case k::lyrics_code:
      return "服务器返回的歌词状态码为" + r.text;
    case k::details_not_json:
      return "服务器返回的歌曲信息不是JSON";
    case k::details_unreadable:
      return "服务器返回的歌曲信息格式无法识别";
    case k::details_without_code:
      return "服务器返回的歌曲信息没有状态码";
    case k::details_code:
      return "服务器返回的歌曲信息状态码为" + r.text;
    case k::cover_not_picture:
      return "服务器返回的封面不是JPEG或PNG图片";
    case k::service_verification:
      return "服务器要求验证，请稍后再试";
    case k::login_required:
      return "需要登录才能查看";
    case k::album_not_json:
      return "服务器返回的专辑不是JSON";
    case k::album_unreadable:
      return "服务器返回的专辑格式无法识别";
    case k::album_without_code:
      return "服务器返回的专辑没有状态码";
    case k::album_code:
      return "服务器返回的专辑状态码为" + r.text;
    case k::playlist_not_json:
      return "服务器返回的歌单不是JSON";
    case k::playlist_unreadable:
      return "服务器返回的歌单格式无法识别";
    case k::playlist_without_code:
      return "服务器返回的歌单没有状态码";
    case k::playlist_code:
      return "服务器返回的歌单状态码为" + r.text;
    case k::artist_not_json:
      return "服务器返回的歌手不是JSON";
    case k::artist_unreadable:
      return "服务器返回的歌手格式无法识别";
    case k::artist_without_code:
      return "服务器返回的歌手没有状态码";
    case k::artist_code:
      return "服务器返回的歌手状态码为" + r.text;
    case k::file_not_found:
      return "找不到文件或文件夹";
    case k::no_write_permission:
      return "没有写入权限";
    case k::no_permission:
      return "没有访问权限";
    case k::disk_full:
      return "磁盘空间不足";
    case k::read_only_file_system:
      return "文件系统只读";
    case k::name_too_long:
      return "文件名过长";
    case k::too_many_open_files:
      return "打开的文件过多";
    case k::disk_io:
      return "磁盘读写出错";
    case k::file_exists:
      return "文件已存在";
    case k::is_a_folder:
      return "同名的是一个文件夹";
    case k::file_too_large:
      return "文件过大";
    case k::cannot_make_task_channel:
      return "无法创建任务队列：" + r.detail;
    case k::cannot_start_worker:
      return "无法创建工作进程：" + r.detail;
    case k::cannot_hear_workers:
      return "无法读取工作进程的消息：" + r.detail;
    case k::worker_start_timed_out:
      return "工作进程启动超时";
    case k::task_channel_taken:
      return "任务队列被其他进程占用";
    case k::worker_killed_by_signal:
      return "工作进程被信号" + std::to_string(r.code) + "终止";
    case k::worker_exited:
      return "工作进程意外退出（状态" + std::to_string(r.code) + "）";
    case k::worker_crashed: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08llX", static_cast<unsigned long long>(r.code));
      return std::string("工作进程因异常") + hex + "终止";
    }
    case k::no_worker_left:
      return "工作进程均已终止，任务未能运行";
    case k::catalogue_corrupt:
      return "曲库文件已损坏";
    case k::not_a_catalogue:
      return "不是曲库文件";
    case k::catalogue_busy:
      return "曲库被其他程序占用";
    case k::catalogue_cannot_open:
      return "无法打开曲库文件";
    case k::catalogue_unrecognised:
      return "曲库的表结构无法识别";
  }
  return unknown_words(r.source, r.code);
}

// The base class is built before the member, so the words are made from met while it is still
// whole, and only then is it moved into reason. The words are fixed here: changing reason later
// does not change what().
failure::failure(failure_reason met)
    : std::runtime_error(failure_words(met)), reason(std::move(met)) {}

// Several numbers can share one kind, such as the per-process and system-wide limits on open
// files. A recognised number is dropped from the result, because its sentence has no place for it.
failure_reason errno_failure(int number) {
  using k = failure_kind;
  const auto kind = [number]() {
    // std::errc has int as its underlying type, so any number may be cast to it; those without a
    // case reach default. Its names stand for the platform's own errno values, which keeps the
    // table free of raw numbers.
    switch (static_cast<std::errc>(number)) {
      case std::errc::no_such_file_or_directory:
        return k::file_not_found;
      case std::errc::permission_denied:
      case std::errc::operation_not_permitted:
        return k::no_write_permission;
      case std::errc::no_space_on_device:
        return k::disk_full;
      case std::errc::read_only_file_system:
        return k::read_only_file_system;
      case std::errc::filename_too_long:
        return k::name_too_long;
      case std::errc::too_many_files_open:
      case std::errc::too_many_files_open_in_system:
        return k::too_many_open_files;
      case std::errc::io_error:
        return k::disk_io;
      case std::errc::file_exists:
        return k::file_exists;
      case std::errc::is_a_directory:
        return k::is_a_folder;
      case std::errc::file_too_large:
        return k::file_too_large;
      case std::errc::not_enough_memory:
        return k::out_of_memory;
      default:
        return k::unknown;
    }
  }();
  if (kind != k::unknown) return {.kind = kind};
  // The number is kept with its source so that the unknown wording can still show it. For example,
  // a number 9999 with no case reads 未知错误（系统错误码 9999）.
  return {.kind = k::unknown, .source = code_source::errno_number, .code = number};
}

std::string failure_words(const std::exception& thrown) {
  // The tests go by the object's dynamic type, so an exception caught as a plain std::exception
  // still gets its specific words. A failure's what() is used directly, as the table was consulted
  // when it was built.
  if (const auto* met = dynamic_cast<const failure*>(&thrown)) return met->what();
  if (const auto* system = dynamic_cast<const std::system_error*>(&thrown)) {
    // A system's own numbers read as the C library's where they have a
    // counterpart (a Windows number that has none keeps its own).
    const std::error_condition portable = system->code().default_error_condition();
    // Only a condition in the generic category holds an errno value. A number from another
    // category must not go to errno_failure, where it could match an unrelated case.
    if (portable.category() == std::generic_category()) {
      return failure_words(errno_failure(portable.value()));
    }
    // Category names are compared as text. Any category not called "windows" is worded as a system
    // error number.
    const code_source source = std::string_view(system->code().category().name()) == "windows"
                                   ? code_source::windows
                                   : code_source::errno_number;
    // The original value is passed on, not the mapped one, so the user sees the number the system
    // gave. kind is left out and so defaults to unknown.
    return failure_words({.source = source, .code = system->code().value()});
  }
  // Allocation failure is told by its type, as std::bad_alloc carries no number.
  if (dynamic_cast<const std::bad_alloc*>(&thrown)) {
    return failure_words({.kind = failure_kind::out_of_memory});
  }
  // A default reason has kind unknown and source none, which gives the bare 未知错误. The exception's
  // own what() is not shown.
  return failure_words(failure_reason{});
}

// Rethrowing is how the stored exception's type is recovered; the std::exception overload then
// does the choosing. The pointer must not be null, as std::rethrow_exception requires.
std::string failure_words(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return failure_words(e);
  } catch (...) {
    return failure_words(failure_reason{});
  }
}

}  // namespace quavelin
