// How fast can several crawl workers store songs, one record per connection
// and transaction, under each way of configuring the catalogue's journal? And
// how fast with the crawl's own writer: one connection per worker, an artist's
// 50 songs per transaction?
//
//   catalogue_writes [processes] [songs_per_process]
//
// Runs in a fresh directory under the current one (so on the disk the program
// would use) and removes it afterwards. Prints one line per configuration:
// wall time, records per second and rows lost.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

namespace {

using namespace quavelin;
using clock_type = std::chrono::steady_clock;

struct setup {
  const char* name;
  const char* journal_mode;  // set once on the file
  const char* synchronous;   // set on every connection; nullptr: the program's own writer
  bool checkpoint_on_close = true;
  int songs_per_commit = 0;  // > 0: the crawl's writer, one connection for all
};

song_record song_for(int process, int i) {
  const std::string n = std::to_string(process) + "-" + std::to_string(i);
  return {"歌曲 " + n, "10" + n, "歌手 " + std::to_string(process), std::to_string(process)};
}

// The program's write pattern with the setup's settings in place of its own.
void write_like_the_program(const setup& s, const song_record& song) {
  try {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(catalogue_file, &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const connection db(raw);
    if (rc != SQLITE_OK) return;
    sqlite3_busy_timeout(db.get(), 5000);
    if (!s.checkpoint_on_close) {
      sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    execute(db.get(), (std::string("PRAGMA synchronous=") + s.synchronous).c_str());
    execute(db.get(), "BEGIN IMMEDIATE");
    const statement insert = prepare(
        db.get(),
        "INSERT INTO song_id(song_name, song_id, song_art_name, song_art_id) VALUES(?, ?, ?, ?)");
    bind_text(insert.get(), 1, song.song_name);
    bind_text(insert.get(), 2, song.song_id);
    bind_text(insert.get(), 3, song.song_art_name);
    bind_text(insert.get(), 4, song.song_art_id);
    step_done(insert.get());
    execute(db.get(), "COMMIT");
  } catch (...) {
  }
}

long count_rows() {
  const connection db = open_catalogue();
  const statement query = prepare(db.get(), "SELECT count(*) FROM song_id");
  return sqlite3_step(query.get()) == SQLITE_ROW ? sqlite3_column_int64(query.get(), 0) : -1;
}

void prepare_catalogue(const setup& s) {
  delete_catalogue();
  const int saved = ::dup(1);
  ::dup2(::open("/dev/null", O_WRONLY), 1);
  createDB();  // leaves the file in the program's own journal mode
  ::dup2(saved, 1);
  ::close(saved);
  const connection db = open_catalogue();
  execute(db.get(), (std::string("PRAGMA journal_mode=") + s.journal_mode).c_str());
}

void run(const setup& s, int processes, int songs_each) {
  prepare_catalogue(s);
  const auto start = clock_type::now();
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(::open("/dev/null", O_WRONLY), 1);  // the storing lines
      if (s.songs_per_commit > 0) {
        catalogue_writer writer;
        for (int i = 0; i < songs_each; ++i) {
          save_song_date(writer, song_for(p, i));
          if ((i + 1) % s.songs_per_commit == 0) writer.commit();
        }
        writer.commit();
        ::_exit(0);
      }
      for (int i = 0; i < songs_each; ++i) {
        if (s.synchronous == nullptr) {
          save_song_date(song_for(p, i));
        } else {
          write_like_the_program(s, song_for(p, i));
        }
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) ::waitpid(child, nullptr, 0);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  const long expected = static_cast<long>(processes) * songs_each;
  const long stored = count_rows();
  std::printf("%-44s %8.2f s %9.0f records/s %6ld lost\n", s.name, seconds, stored / seconds,
              expected - stored);
  std::fflush(stdout);
}

// What a connection costs before it writes anything: open, read the schema,
// close.
void run_open_only(int times) {
  const auto start = clock_type::now();
  for (int i = 0; i < times; ++i) {
    const connection db = open_catalogue();
    prepare(db.get(), "SELECT 1 FROM song_id");
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  std::printf("%-44s %8.2f s %9.0f opens/s\n", "open + schema + close only (1 process)", seconds,
              times / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int processes = argc > 1 ? std::atoi(argv[1]) : 4;
  const int songs_each = argc > 2 ? std::atoi(argv[2]) : 2000;
  char name[] = "catalogue-bench-XXXXXX";
  if (::mkdtemp(name) == nullptr) return 1;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(name);
  std::printf("%d processes x %d songs, one connection and transaction per song but for the last\n",
              processes, songs_each);

  const std::vector<setup> setups = {
      {"rollback journal (delete), synchronous=FULL", "DELETE", "FULL"},
      {"rollback journal (delete), synchronous=NORMAL", "DELETE", "NORMAL"},
      {"rollback journal (truncate), synchronous=FULL", "TRUNCATE", "FULL"},
      {"WAL, synchronous=FULL", "WAL", "FULL"},
      {"WAL, synchronous=NORMAL, no checkpoint on close", "WAL", "NORMAL", false},
      {"WAL, synchronous=NORMAL (one record at a time)", "WAL", nullptr},
      {"WAL, synchronous=NORMAL (the crawl's writer)", "WAL", nullptr, true, 50},
  };
  for (const auto& s : setups) run(s, processes, songs_each);
  run_open_only(processes * songs_each);

  std::filesystem::current_path(previous);
  std::filesystem::remove_all(name);
}
