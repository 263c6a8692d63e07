/*
 * Runs the catalogue's create, store, commit and delete functions against a real SQLite file,
 * 163.db, in a new working directory for each test. Records go in through save_art_date and
 * save_song_date, either on their own or through a catalogue_writer that groups them into
 * transactions. rows then reads them back over a connection of its own, so a check sees only what
 * was committed, while captured_output holds the announcements for comparison. Most tests call
 * create_tables first, and some leave it out to see what storing does without tables. The last
 * test stores from several worker processes at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "console_redirect.h"
#include "crawl/worker_pool.h"

namespace quavelin {
namespace {

namespace fs = std::filesystem;
using testing::captured_output;
using testing::scratch_directory;

// Every row of a query, its columns joined by '|'.
std::vector<std::string> rows(const char* sql) {
  // A new connection for each query, so rows that a writer still holds in an open transaction are
  // missing from the result; the writer tests rely on this to tell before from after a commit.
  const connection db = open_catalogue();
  const statement query = prepare(db.get(), sql);
  std::vector<std::string> result;
  while (sqlite3_step(query.get()) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(query.get()); ++i) {
      // The bar goes between columns only, and empty columns keep theirs: id 3 followed by four
      // empty texts gives "3||||".
      if (i > 0) row += '|';
      row += column_text(query.get(), i);
    }
    result.push_back(row);
  }
  return result;
}

// The tables, without the creation message in the test's output.
void create_tables() {
  captured_output quiet;
  createDB();
}

class Catalogue : public ::testing::Test {
 protected:
  // Built before each test body and destroyed after it, so the relative name 163.db means a new
  // file every time and leftovers go with the directory.
  scratch_directory dir_;
};

TEST_F(Catalogue, CreatesExactlyTheTwoTablesAndSaysSo) {
  captured_output out;
  createDB();
  EXPECT_EQ(out.text(), "新数据库创建成功\n");
  // sqlite_master keeps the text of each CREATE statement, so this pins column names, types and
  // order. SQLite adds sqlite_sequence itself because of AUTOINCREMENT, hence its exclusion; rowid
  // gives the order of creation.
  EXPECT_EQ(rows("SELECT sql FROM sqlite_master WHERE type = 'table' AND name != "
                 "'sqlite_sequence' ORDER BY rowid"),
            (std::vector<std::string>{
                "CREATE TABLE art_id(id INTEGER PRIMARY KEY AUTOINCREMENT, art_name text, art_id "
                "text)",
                "CREATE TABLE song_id(id INTEGER PRIMARY KEY AUTOINCREMENT, song_name text, "
                "song_id text, song_art_name text, song_art_id text)"}));
}

TEST_F(Catalogue, CreatingAgainFailsSilentlyAndKeepsTheRecords) {
  create_tables();
  // Stored before the second createDB, so finding it afterwards shows that the failed call neither
  // emptied nor replaced the table.
  save_art_date({"Ann", "1"});
  captured_output out;
  EXPECT_THROW(createDB(), sqlite_error);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(rows("SELECT id, art_name, art_id FROM art_id"), std::vector<std::string>{"1|Ann|1"});
}

TEST_F(Catalogue, StoresRecordsVerbatimAsNewRowsNumberedFromOne) {
  create_tables();
  captured_output out;
  // A single quote would end an SQL literal if the values were pasted into the statement. The same
  // record goes in twice because only the id is unique: a repeat must add a row, not replace one.
  save_art_date({"O'Brien", "12'3"});
  save_art_date({"O'Brien", "12'3"});
  save_song_date({"It's \"on\"", "0042", "O'Brien", "12'3"});
  save_song_date({"It's \"on\"", "0042", "O'Brien", "12'3"});
  save_song_date({"", "", "", ""});
  // Two artists and three songs were stored, yet only the songs have a line. Quotes inside a name
  // are printed as they are, next to those that enclose it.
  EXPECT_EQ(out.text(),
            "正在存储---'It's \"on\"'-'O'Brien'\n"
            "正在存储---'It's \"on\"'-'O'Brien'\n"
            "正在存储---''-''\n");
  EXPECT_EQ(rows("SELECT id, art_name, art_id FROM art_id"),
            (std::vector<std::string>{"1|O'Brien|12'3", "2|O'Brien|12'3"}));
  EXPECT_EQ(rows("SELECT id, song_name, song_id, song_art_name, song_art_id FROM song_id"),
            (std::vector<std::string>{"1|It's \"on\"|0042|O'Brien|12'3",
                                      "2|It's \"on\"|0042|O'Brien|12'3", "3||||"}));
  // Ids stay texts, leading zeros and all.
  EXPECT_EQ(rows("SELECT typeof(song_id) FROM song_id WHERE id = 1"),
            std::vector<std::string>{"text"});
}

TEST_F(Catalogue, StoringWithoutTablesLeavesAnEmptyFileAndSaysNothing) {
  captured_output out;
  EXPECT_FALSE(save_art_date({"Ann", "1"}));
  EXPECT_FALSE(save_song_date({"Song", "2", "Ann", "1"}));
  EXPECT_EQ(out.text(), "");
  // Opening creates the file even though the inserts fail for want of a table. This is an ASSERT
  // because file_size throws if the file is missing.
  ASSERT_TRUE(fs::exists("163.db"));
  EXPECT_EQ(fs::file_size("163.db"), 0u);
}

TEST_F(Catalogue, AnUnreadableCatalogueDropsTheRecordSilently) {
  // A directory under the catalogue's name cannot be opened as a database. Saving turns that into
  // false, while open_catalogue lets the exception through.
  fs::create_directory("163.db");
  captured_output out;
  EXPECT_FALSE(save_song_date({"Song", "2", "Ann", "1"}));
  EXPECT_EQ(out.text(), "");
  EXPECT_THROW(open_catalogue(), sqlite_error);
}

TEST_F(Catalogue, AWriterCommitsRecordsTogetherAndCountsThem) {
  create_tables();
  // Declared outside the block because the writer's destructor calls the callback once more, which
  // still needs this vector.
  std::vector<store_counts> reported;
  {
    catalogue_writer writer([&reported](const store_counts& c) { reported.push_back(c); });
    captured_output out;
    EXPECT_TRUE(save_art_date(writer, {"Ann", "1"}));
    EXPECT_TRUE(save_song_date(writer, {"S1", "11", "Ann", "1"}));
    EXPECT_TRUE(save_song_date(writer, {"S2", "12", "Ann", "1"}));
    // Each line comes as its row goes in; the rows show only once committed.
    EXPECT_EQ(out.text(), "正在存储---'S1'-'Ann'\n正在存储---'S2'-'Ann'\n");
    EXPECT_EQ(rows("SELECT count(*) FROM song_id"), std::vector<std::string>{"0"});
    // The counts cover this transaction only: one artist and two songs. S3 below starts from zero
    // again and is reported as 0, 1, 0.
    EXPECT_EQ(writer.commit(), (store_counts{.artists = 1, .songs = 2, .lost = 0}));
    EXPECT_EQ(rows("SELECT count(*) FROM song_id"), std::vector<std::string>{"2"});
    // text() above ended the first capture, so the announcement of S3 needs another one to stay
    // out of the test's output.
    captured_output quiet;
    save_song_date(writer, {"S3", "13", "Ann", "1"});
  }  // and the rest when it goes
  EXPECT_EQ(reported, (std::vector<store_counts>{{.artists = 1, .songs = 2, .lost = 0},
                                                 {.artists = 0, .songs = 1, .lost = 0}}));
  EXPECT_EQ(rows("SELECT id, song_name FROM song_id"),
            (std::vector<std::string>{"1|S1", "2|S2", "3|S3"}));
}

TEST_F(Catalogue, AWriterCountsWhatItCouldNotStoreAndGoesOn) {
  // Without a callback, the counts are read from commit and totals.
  catalogue_writer writer;
  {
    captured_output out;
    EXPECT_FALSE(save_art_date(writer, {"Ann", "1"}));
    EXPECT_FALSE(save_song_date(writer, {"S1", "11", "Ann", "1"}));
    EXPECT_EQ(out.text(), "") << "a song that was not inserted is not announced";
  }
  EXPECT_EQ(writer.commit(), (store_counts{.artists = 0, .songs = 0, .lost = 2}));
  // The tables appear: the same writer now stores.
  create_tables();
  // The trigger becomes part of the database file, so it also acts on the inserts the writer makes
  // over its own connection.
  const connection db = open_catalogue();
  // A row the catalogue refuses fails alone; one that rolls the transaction
  // back takes the rows before it along.
  execute(db.get(),
          "CREATE TRIGGER refuse BEFORE INSERT ON song_id BEGIN SELECT CASE NEW.song_name "
          "WHEN 'abort' THEN RAISE(ABORT, 'refused') WHEN 'rollback' THEN RAISE(ROLLBACK, "
          "'refused') END; END");
  captured_output quiet;
  EXPECT_TRUE(save_art_date(writer, {"Ann", "1"}));
  EXPECT_TRUE(save_song_date(writer, {"S1", "11", "Ann", "1"}));
  // RAISE(ABORT) undoes the refused insert alone and leaves the transaction open, so Ann and S1
  // survive and S3 can follow: 1 artist, 2 songs, 1 lost.
  EXPECT_FALSE(save_song_date(writer, {"abort", "12", "Ann", "1"}));
  EXPECT_TRUE(save_song_date(writer, {"S3", "13", "Ann", "1"}));
  EXPECT_EQ(writer.commit(), (store_counts{.artists = 1, .songs = 2, .lost = 1}));
  EXPECT_TRUE(save_art_date(writer, {"Bob", "2"}));
  EXPECT_TRUE(save_song_date(writer, {"S4", "21", "Bob", "2"}));
  // RAISE(ROLLBACK) ends the whole transaction. Bob and S4, already accepted with true, are undone
  // and counted as lost along with the refused song, which makes 3; S6 comes after and is kept.
  EXPECT_FALSE(save_song_date(writer, {"rollback", "22", "Bob", "2"}));
  EXPECT_TRUE(save_song_date(writer, {"S6", "23", "Bob", "2"}));
  EXPECT_EQ(writer.commit(), (store_counts{.artists = 0, .songs = 1, .lost = 3}));
  // Sums of the three commits: artists 0+1+0, songs 0+2+1, lost 2+1+3.
  EXPECT_EQ(writer.totals(), (store_counts{.artists = 1, .songs = 3, .lost = 6}));
  EXPECT_EQ(rows("SELECT art_name FROM art_id"), std::vector<std::string>{"Ann"});
  EXPECT_EQ(rows("SELECT song_name FROM song_id"), (std::vector<std::string>{"S1", "S3", "S6"}));
}

TEST_F(Catalogue, AReaderInTheMiddleOfAQueryDoesNotHoldUpAWriter) {
  create_tables();
  save_song_date({"Old", "1", "Ann", "1"});
  const connection reader = open_catalogue();
  // A plain BEGIN takes no lock yet. The step below starts the read, and leaving the query on its
  // first row keeps that read open while the other connection writes. With a rollback journal the
  // writer's commit would have to wait for it.
  execute(reader.get(), "BEGIN");
  EXPECT_EQ(rows("SELECT count(*) FROM song_id"), std::vector<std::string>{"1"});
  const statement query = prepare(reader.get(), "SELECT song_name FROM song_id");
  ASSERT_EQ(sqlite3_step(query.get()), SQLITE_ROW);
  captured_output out;
  save_song_date({"New", "2", "Ann", "1"});
  EXPECT_EQ(out.text(), "正在存储---'New'-'Ann'\n");
  EXPECT_EQ(rows("SELECT song_name FROM song_id"), (std::vector<std::string>{"Old", "New"}));
}

TEST_F(Catalogue, DeletingTakesTheJournalFilesAlong) {
  create_tables();
  save_song_date({"Song", "2", "Ann", "1"});
  // Each temporary stream creates its file, or empties an existing one, and closes it at once, so
  // all three names are present when the deletion runs.
  for (const char* name : {"163.db-wal", "163.db-shm", "163.db-journal"}) std::ofstream{name};
  EXPECT_TRUE(delete_catalogue());
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  // A log left over from a crash goes too, even with no catalogue beside it.
  std::ofstream{"163.db-wal"};
  // False because there was no catalogue to delete, although the log was removed.
  EXPECT_FALSE(delete_catalogue());
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(Catalogue, ACatalogueThatStaysKeepsItsLog) {
  // unlink cannot remove a directory: the catalogue stays, and so does the log
  // that may hold its committed rows.
  fs::create_directory("163.db");
  for (const char* name : {"163.db-wal", "163.db-shm"}) std::ofstream{name};
  EXPECT_FALSE(delete_catalogue());
  EXPECT_TRUE(fs::exists("163.db-wal"));
  EXPECT_TRUE(fs::exists("163.db-shm"));
}

// With an artist for every tenth song, one writer stores 50 artists, so four writers make 2000
// songs and 200 artists.
constexpr int songs_each = 500;

// Fills the first function slot of run_worker_pool, where this test has nothing to do.
void no_start() {}

// One writer of the test below, in a worker process of its own.
void write_songs(std::size_t writer, const report_counts&) {
  const std::string w = std::to_string(writer);
  for (int i = 0; i < songs_each; ++i) {
    // The writer's number makes ids such as "2-30" unique across the processes, so a lost or
    // doubled record shows in count(DISTINCT song_id).
    const std::string n = w + "-" + std::to_string(i);
    if (i % 10 == 0) save_art_date({"artist " + n, n});
    save_song_date({"song " + n, n, "artist " + w, w});
  }
}

TEST_F(Catalogue, WritersInSeveralProcessesLoseNoRecord) {
  create_tables();
  constexpr int workers = 4;
  // Must exist before the pool starts, since it also collects what worker processes started during
  // its lifetime print.
  captured_output out;
  const pool_result result = run_worker_pool<no_start, write_songs>(
      workers, workers, [](std::size_t task, const std::string& reason) {
        ADD_FAILURE() << "writer " << task << " lost: " << reason;
      });
  // Ends the capture before the checks, so that their failure messages reach the real output.
  const std::string printed = out.text();
  EXPECT_EQ(result.completed, static_cast<std::size_t>(workers));

  // A highest id equal to the count means the numbering has no gaps, whichever process inserted a
  // row.
  EXPECT_EQ(rows("SELECT count(*), min(id), max(id), count(DISTINCT song_id) FROM song_id"),
            std::vector<std::string>{"2000|1|2000|2000"});
  EXPECT_EQ(rows("SELECT count(*), min(id), max(id) FROM art_id"),
            std::vector<std::string>{"200|1|200"});
  // Each stored song was announced once, on a line of its own.
  std::istringstream announced(printed);
  // The processes interleave in no fixed order, so the lines are compared sorted. A multiset
  // rather than a set, because a line printed twice must count as a difference.
  std::multiset<std::string> lines;
  for (std::string line; std::getline(announced, line);) lines.insert(line);
  std::multiset<std::string> expected;
  for (int w = 0; w < workers; ++w) {
    for (int i = 0; i < songs_each; ++i) {
      expected.insert("正在存储---'song " + std::to_string(w) + "-" + std::to_string(i) +
                      "'-'artist " + std::to_string(w) + "'");
    }
  }
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace quavelin
