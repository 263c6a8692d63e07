#pragma once
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace quavelin {

// Every kind of failure the program tells apart. Each has its own words in
// failure_words.cpp, the one place where a failure's reason is said; the code
// that meets a failure names its kind and what goes with it.
enum class failure_kind {
  unknown,  // a number the program has no words for: `source` and `code`
  out_of_memory,
  // Network. `host` is the server's name.
  transfer_not_started,
  address_invalid,
  host_not_resolved,
  connection_refused,
  network_unreachable,
  connect_timed_out,
  cannot_connect,
  connection_reset,
  connection_closed,  // closed before any answer
  send_failed,
  receive_failed,
  tls_failed,
  certificate_unknown_issuer,
  certificate_self_signed,
  certificate_expired,
  certificate_wrong_host,
  certificate_revoked,
  certificate_not_for_server,
  certificate_distrusted,
  certificate_bad_signature,
  certificate_refused,        // any other fault of the certificate: `code`
  answer_unreadable,          // not HTTP as the program knows it
  http_status,                // `status`
  redirect_without_location,  // `status`
  redirect_scheme_refused,    // `text` is the scheme, empty when the target has none
  too_many_redirects,
  no_data_for_30_seconds,
  too_frequent,      // the service asked the client to slow down, and went on asking
  answer_cut,        // `bytes` received of `expected`, when announced
  answer_too_large,  // over `bytes`
  // Pages.
  on_artist_page,  // of the artist `text`: `detail` says what went wrong there
  page_too_large,
  page_unparsable,
  page_not_utf8,  // at byte `bytes`
  no_artist_list,
  artist_entry_incomplete,
  song_entry_incomplete,
  // Songs and lyrics.
  song_not_served,
  song_is_web_page,
  song_empty,
  lyrics_not_json,
  lyrics_unreadable,
  lyrics_without_code,
  lyrics_code,  // `text` is the code as the answer wrote it
  details_not_json,
  details_unreadable,
  details_without_code,
  details_code,  // `text` is the code as the answer wrote it
  cover_not_picture,
  // The answers a link's list is read from. `text` of a code is the code as
  // the answer wrote it.
  service_verification,  // code -460 or -462
  login_required,        // code 301 or 20001
  album_not_json,
  album_unreadable,
  album_without_code,
  album_code,
  playlist_not_json,
  playlist_unreadable,
  playlist_without_code,
  playlist_code,
  artist_not_json,
  artist_unreadable,
  artist_without_code,
  artist_code,
  // Files.
  file_not_found,
  no_write_permission,
  no_permission,
  disk_full,
  read_only_file_system,
  name_too_long,
  too_many_open_files,
  disk_io,
  file_exists,
  is_a_folder,
  file_too_large,
  // Worker processes. `detail` says why, `code` is the signal, the exit
  // status or the exception code.
  cannot_make_task_channel,
  cannot_start_worker,
  cannot_hear_workers,
  worker_start_timed_out,
  task_channel_taken,
  worker_killed_by_signal,
  worker_exited,
  worker_crashed,
  no_worker_left,
  // The catalogue.
  catalogue_corrupt,
  not_a_catalogue,
  catalogue_busy,
  catalogue_cannot_open,
  catalogue_unrecognised,
};

// Whose number an unknown failure's code is.
enum class code_source { none, libcurl, errno_number, sqlite, windows, icu };

// A failure as it was met: its kind and what the user is helped by.
struct failure_reason {
  failure_kind kind = failure_kind::unknown;
  std::string host{};
  long status = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> expected{};
  std::string text{};
  std::string detail{};
  code_source source = code_source::none;
  long long code = 0;
};

// The reason in the user's words.
std::string failure_words(const failure_reason& reason);

// A failure the program met; what() is its words.
struct failure : std::runtime_error {
  explicit failure(failure_reason met);
  failure_reason reason;
};

// The kind of a C library error number (errno), the same on every system;
// unknown ones keep their number.
failure_reason errno_failure(int number);

// The words for whatever was thrown: a failure's own, a system error's by its
// number, out of memory; anything else is an unknown failure.
std::string failure_words(const std::exception& thrown);
std::string failure_words(const std::exception_ptr& thrown);

}  // namespace quavelin
