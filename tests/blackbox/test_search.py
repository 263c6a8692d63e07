"""Menu choice 2 from end to end: the search over a catalogue made here, the
numbered list, the selection, the downloads it starts, and what happens when
the catalogue cannot be read."""

import contextlib
import os
import re
import sqlite3
import subprocess
import sys
import time

from harness import (ALL_DONE, CANCELLED, DOWNLOADED, FOUND, LIST_LINE, MAIN_BANNER, NOT_FOUND,
                     PAUSE_PROMPT, SELECTION_PROMPT, SONG_PROMPT, BlackBoxTest, Result,
                     media_bytes, media_target, output_until, shown)

PAUSED = PAUSE_PROMPT + "\n"
EMPTY_CATALOGUE = "曲库为空，请先初始化数据库！\n"
READ_FAILED = "曲库读取失败："
FOLDED = "未找到完全匹配的曲目，以下为繁简、全半角或拼音匹配的结果：\n"
FAILED = "{0}-{1}.mp3下载失败："
SOME_FAILED = "下载结束，共{0}首下载失败！\n"
FAILED_SONGS = "下载失败{0}首：{1}\n"
MEGABYTE = 1 << 20

SCRATCH_TABLE = ("CREATE TABLE temp(id INTEGER PRIMARY KEY AUTOINCREMENT, song_name text, "
                 "song_id text, song_art_name text)")


def as_bytes(text):
    return text if isinstance(text, bytes) else text.encode("utf-8")


def as_text(raw):
    # Keeps bytes that are not UTF-8, so that they can be compared exactly.
    return raw.decode("utf-8", "surrogateescape")


def batch_end(failed, alone=False):
    """The lines that end "download all": with failures, the failed songs'
    rows named in list order (unless the list is one song), then their count;
    else all done."""
    if not failed:
        return ALL_DONE
    named = "、".join(shown(song[0]) + "-" + shown(song[2]) for song in failed)
    return ("" if alone else FAILED_SONGS.format(len(failed), named)) + SOME_FAILED.format(len(failed))


def listing(songs):
    """The count and the numbered list for these song rows."""
    return FOUND.format(len(songs)) + "".join(
        LIST_LINE.format(n, shown(song[0]), shown(song[2])) for n, song in enumerate(songs, 1))


class SearchTest(BlackBoxTest):
    def search(self, artist, song, *answers, cwd=None, timeout=120):
        """Menu choice 2 with the two texts, then the answers (one line each),
        then choice 3; returns the run's result."""
        lines = ("2", artist, song) + answers + ("3",)
        result = self.run_quavelin(b"".join(as_bytes(line) + b"\n" for line in lines),
                                   cwd=cwd, timeout=timeout)
        self.assertEqual(result.rc, 0, result.err)
        return result

    def said(self, result, occurrence=1):
        """What one search printed: from its song prompt to the main banner
        that follows it (which must come)."""
        raw, start = result.raw, -1
        for _ in range(occurrence):
            start = raw.index(as_bytes(SONG_PROMPT), start + 1)
        start += len(as_bytes(SONG_PROMPT))
        end = raw.find(as_bytes(MAIN_BANNER), start)
        self.assertNotEqual(end, -1, "no menu after the search:\n" + result.out)
        return as_text(raw[start:end])

    @contextlib.contextmanager
    def changing_catalogue(self):
        """A connection to self.cwd's catalogue, committed and closed after."""
        db = sqlite3.connect(os.path.join(self.cwd, "163.db"))
        try:
            with db:
                yield db
        finally:
            db.close()

    def assertNoScratchTable(self, cwd=None):
        tables = self.query("SELECT name FROM sqlite_master WHERE type = 'table'",
                            path=os.path.join(cwd or self.cwd, "163.db"))
        self.assertNotIn(("temp",), tables)

    def assertFiles(self, cwd, songs):
        """The working directory holds the catalogue and exactly these songs'
        files, each with its media bytes."""
        expected = {"%s-%s.mp3" % (song[0], song[2]) for song in songs}
        self.assertEqual(set(os.listdir(cwd)) - {"163.db"}, expected)
        for song in songs:
            with open(os.path.join(cwd, "%s-%s.mp3" % (song[0], song[2])), "rb") as f:
                self.assertEqual(f.read(), media_bytes(song[1]))


class Matching(SearchTest):
    SONGS = [
        ("Hello World", "1", "Alpha", "a1"),
        ("say HELLO", "2", "beta", "b1"),
        ("ＨＥＬＬＯ", "3", "全角", "c1"),
        ("100% Pure", "4", "Alpha", "a1"),
        ("100 Pure", "5", "Gamma", "g1"),
        ("It's Hello", "6", "O'Brien", "o1"),
        ("Hallo", "7", "beta", "b1"),
    ]

    def assertFinds(self, artist, song, expected, folded=False):
        result = self.search(artist, song, "")
        if expected:
            self.assertEqual(self.said(result), (FOLDED if folded else "") + listing(expected)
                             + SELECTION_PROMPT + CANCELLED)
        else:
            self.assertEqual(self.said(result), NOT_FOUND + PAUSED)
        self.assertNoScratchTable()

    def test_like_rules(self):
        self.make_catalogue(self.SONGS)
        cases = [
            ("", "", [1, 2, 3, 4, 5, 6, 7]),
            ("", "hello", [1, 2, 6]),        # ASCII letters in either case
            ("ALPHA", "", [1, 4]),
            ("", "ＨＥＬＬＯ", [3]),          # full-width letters only themselves
            ("", "100%", [4, 5]),            # % is any run of characters
            ("", "H_llo", [1, 2, 6, 7]),     # _ is any one character
            ("", "0_P", [5]),
            ("O'", "It's", [6]),             # apostrophes are plain characters
            ("beta", "h_llo", [2, 7]),       # both texts must match
            ("Gamma", "hello", []),
        ]
        for artist, song, expected in cases:
            with self.subTest(artist=artist, song=song):
                self.assertFinds(artist, song, [self.SONGS[n - 1] for n in expected])

    def test_second_pass_when_like_finds_nothing(self):
        self.make_catalogue(self.SONGS)
        # No title holds "ｈｅｌｌｏ" for LIKE; folded, four do. "_" is a plain sign there.
        self.assertFinds("", "ｈｅｌｌｏ", [self.SONGS[n - 1] for n in [1, 2, 3, 6]], folded=True)
        self.assertFinds("", "ｈ_llo", [])

    def test_texts_at_the_pattern_limit(self):
        # SQLite refuses LIKE patterns over 50,000 bytes (the two "%" count), so
        # a text past that is found by the second pass alone.
        long_song = ("b" * 50_000, "9", "c" * 50_000, "1")
        self.make_catalogue([long_song])
        for artist, song, expected, folded in [("", "b" * 49_998, [long_song], False),
                                               ("c" * 49_998, "", [long_song], False),
                                               ("", "b" * 49_999, [long_song], True),
                                               ("c" * 49_999, "", [long_song], True),
                                               ("", "x" * MEGABYTE, [], False)]:
            with self.subTest(artist=len(artist), song=len(song)):
                self.assertFinds(artist, song, expected, folded)

    def test_search_texts_that_are_not_plain_text(self):
        self.make_catalogue([("placeholder", "1", "甲", "1"), ("tail a", "2", "甲", "1")])
        with self.changing_catalogue() as db:
            db.execute("UPDATE song_id SET song_name = CAST(X'41FFFE42' AS TEXT) WHERE id = 1")
        result = self.search("", b"\xff\xfe", "")
        self.assertEqual(self.said(result),
                         FOUND.format(1) + LIST_LINE.format(1, as_text(b"A\xff\xfeB"), "甲")
                         + SELECTION_PROMPT + CANCELLED)
        # No title holds a NUL byte, so a text with one finds nothing; SQLite alone
        # would stop reading the pattern there and list "tail a".
        result = self.search("", b"a\x00b", "")
        self.assertEqual(self.said(result), NOT_FOUND + PAUSED)
        self.assertNoScratchTable()


class Selecting(SearchTest):
    SONGS = [
        ("晴天", "11", "周杰伦", "6452"),
        ("七里香", "12", "周杰伦", "6452"),
        ("后来", "13", "刘若英", "8926"),
    ]

    def fresh_dir(self, name):
        cwd = os.path.join(self.cwd, name)
        os.mkdir(cwd)
        self.make_catalogue(self.SONGS, path=os.path.join(cwd, "163.db"))
        open(self._log_path(), "w").close()
        return cwd

    def test_selections_that_download(self):
        for selection, chosen in [("0", self.SONGS), ("1", self.SONGS[:1]),
                                  ("3", self.SONGS[2:])]:
            with self.subTest(selection=selection):
                cwd = self.fresh_dir("selection" + selection)
                result = self.search("", "", selection, "", cwd=cwd)
                done = "".join(DOWNLOADED.format(song[0], song[2]) for song in chosen)
                self.assertEqual(self.said(result),
                                 listing(self.SONGS) + SELECTION_PROMPT + done
                                 + (ALL_DONE if selection == "0" else "") + PAUSED)
                self.assertFiles(cwd, chosen)
                self.assertNoScratchTable(cwd)

    def test_selections_that_cancel(self):
        for label, selection in [("count+1", "4"), ("-1", "-1"), ("text", "abc"), ("empty", ""),
                                 ("not UTF-8", b"\xff\xfe"), ("NUL", b"1\x00"),
                                 ("megabyte", b"9" * MEGABYTE)]:
            with self.subTest(selection=label):
                cwd = self.fresh_dir(label)
                result = self.search("", "", selection, cwd=cwd)
                # No pause: the next line is already the menu's choice.
                self.assertEqual(self.said(result),
                                 listing(self.SONGS) + SELECTION_PROMPT + CANCELLED)
                self.assertEqual(self.requests(), [])
                self.assertFiles(cwd, [])
                self.assertNoScratchTable(cwd)

    def test_single_match_and_0(self):
        self.make_catalogue(self.SONGS)
        result = self.search("周杰伦", "七里", "0", "")
        self.assertEqual(self.said(result),
                         listing(self.SONGS[1:2]) + SELECTION_PROMPT
                         + DOWNLOADED.format("七里香", "周杰伦") + ALL_DONE + PAUSED)
        self.assertFiles(self.cwd, self.SONGS[1:2])

    def test_a_failing_song_in_the_middle_of_all(self):
        self.make_catalogue(self.SONGS)
        self.set_scenario({"faults": {media_target("12"): {"status": 404}}})
        result = self.search("", "", "0", "")
        first, second, third = self.SONGS
        said = self.said(result)
        match = re.fullmatch(re.escape(listing(self.SONGS) + SELECTION_PROMPT
                                       + DOWNLOADED.format(first[0], first[2])
                                       + FAILED.format(second[0], second[2]))
                             + "(.+)\n"
                             + re.escape(DOWNLOADED.format(third[0], third[2])
                                         + batch_end([second]) + PAUSED), said)
        self.assertIsNotNone(match, said)
        self.assertIn("404", match.group(1))
        self.assertFiles(self.cwd, [first, third])
        self.assertNoScratchTable()

    def test_left_over_scratch_table(self):
        # A search cut off earlier left its table, rows and sequence behind.
        self.make_catalogue(self.SONGS)
        with self.changing_catalogue() as db:
            db.execute(SCRATCH_TABLE)
            db.executemany("INSERT INTO temp(song_name, song_id, song_art_name) VALUES (?, ?, ?)",
                           [("stale", "90", "old"), ("stale too", "91", "old")])
        result = self.search("", "", "2", "")
        self.assertEqual(self.said(result),
                         listing(self.SONGS) + SELECTION_PROMPT
                         + DOWNLOADED.format("七里香", "周杰伦") + PAUSED)
        self.assertFiles(self.cwd, self.SONGS[1:2])
        self.assertNoScratchTable()

    def test_end_of_input_at_the_selection_prompt(self):
        self.make_catalogue(self.SONGS)
        result = self.run_quavelin("2\n\n\n")
        self.assertEqual(result.rc, 0)
        self.assertTrue(result.out.rstrip("\n").endswith(listing(self.SONGS) + SELECTION_PROMPT),
                        result.out)
        self.assertEqual(self.requests(), [])
        self.assertNoScratchTable()


class Forgiving(SearchTest):
    """Texts typed in another script, width or as pinyin, found by the second
    pass; a text the first pass answers lists what it always did."""
    SONGS = [
        ("晴天", "11", "周杰伦", "6452"),
        ("七里香", "12", "周杰伦", "6452"),
        ("爱情转移", "13", "陈奕迅", "2116"),
        ("后来", "14", "刘若英", "8926"),
        ("髮如雪", "15", "周杰倫", "6453"),
        ("发如雪", "16", "周杰伦", "6452"),
        ("十年", "17", "陈奕迅", "2116"),
        ("红豆", "18", "王菲", "9548"),
    ]

    def test_traditional_text_lists_and_downloads(self):
        self.make_catalogue(self.SONGS)
        result = self.search("陳奕迅", "愛情轉移", "1", "")
        song = self.SONGS[2]
        self.assertEqual(self.said(result),
                         FOLDED + listing([song]) + SELECTION_PROMPT
                         + DOWNLOADED.format(song[0], song[2]) + PAUSED)
        self.assertFiles(self.cwd, [song])
        self.assertNoScratchTable()

    def test_pinyin_texts(self):
        self.make_catalogue(self.SONGS)
        for artist, song, expected in [("ZHOU jie'lun", "q", [1, 2]),  # syllables, capitals
                                       ("zjl", "fa ru xue", [5, 6]),    # initials; both scripts
                                       ("ｚｊｌ", "qt", [1])]:           # full-width initials
            with self.subTest(artist=artist, song=song):
                result = self.search(artist, song, "")
                self.assertEqual(self.said(result),
                                 FOLDED + listing([self.SONGS[n - 1] for n in expected])
                                 + SELECTION_PROMPT + CANCELLED)
        self.assertEqual(self.requests(), [])
        self.assertNoScratchTable()

    def test_pinyin_parts_begin_syllables(self):
        # Each part of a pinyin text begins a syllable, the parts consecutive
        # syllables: whole syllables, initials and their mixtures find a name;
        # letters from inside syllables find none (they once listed every name
        # whose syllables, run together, held them).
        self.make_catalogue(self.SONGS)
        zhou = [1, 2, 5, 6]
        cases = [("zhoujielun", "", zhou), ("zjl", "", zhou), ("zhoujl", "", zhou),
                 ("zhouj", "", zhou), ("", "qing t", [1]), ("", "hongd", [8]),
                 ("chen", "shin", [7]), ("", "ian", []), ("", "ing", []), ("ou", "", []),
                 ("oujie", "", [])]
        # One search after another, each ended by an empty line.
        lines = [line for artist, song, _ in cases for line in ("2", artist, song, "")] + ["3"]
        result = self.run_quavelin("".join(line + "\n" for line in lines))
        self.assertEqual(result.rc, 0, result.err)
        for n, (artist, song, expected) in enumerate(cases, 1):
            with self.subTest(artist=artist, song=song):
                self.assertEqual(self.said(result, n), NOT_FOUND + PAUSED if not expected else
                                 FOLDED + listing([self.SONGS[i - 1] for i in expected])
                                 + SELECTION_PROMPT + CANCELLED)
        self.assertNoScratchTable()

    def test_nothing_in_either_pass(self):
        self.make_catalogue(self.SONGS)
        for artist, song in [("zjl", "houlai"), ("劉若英", "後來2")]:
            with self.subTest(artist=artist, song=song):
                self.assertEqual(self.said(self.search(artist, song)), NOT_FOUND + PAUSED)
        self.assertNoScratchTable()

    def test_first_pass_answers_alone(self):
        # Folded, "发如雪" would find the traditional title too: the first pass
        # finds the simplified one, and that is the list.
        self.make_catalogue(self.SONGS)
        result = self.search("", "发如雪", "")
        self.assertEqual(self.said(result),
                         listing(self.SONGS[5:6]) + SELECTION_PROMPT + CANCELLED)
        self.assertNoScratchTable()


# Holds a transaction of the kind it is given until a line comes on its stdin.
LOCKER = """
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN " + sys.argv[2])
print("locked", flush=True)
sys.stdin.readline()
db.execute("ROLLBACK")
"""


class UnreadableCatalogue(SearchTest):
    SONGS = [("晴天", "11", "周杰伦", "6452")]

    def assertReadFailure(self, said):
        match = re.fullmatch(re.escape(READ_FAILED) + "(.+)\n" + re.escape(PAUSED), said)
        self.assertIsNotNone(match, said)
        return match.group(1)

    def test_search_before_initialisation(self):
        result = self.search("", "", "")
        self.assertEqual(self.said(result), EMPTY_CATALOGUE + PAUSED)
        self.assertEqual(self.query("SELECT name FROM sqlite_master"), [])

    def test_files_that_are_no_catalogue(self):
        path = os.path.join(self.cwd, "163.db")
        noise = os.urandom(64 * 1024)
        with open(path, "wb") as f:
            f.write(noise)
        self.assertEqual(self.assertReadFailure(self.said(self.search("", "", ""))),
                         "不是曲库文件")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), noise)

        os.remove(path)
        os.mkdir(path)
        self.assertReadFailure(self.said(self.search("", "", "")))

    def test_corrupt_song_table(self):
        path = self.make_catalogue([("song %04d %s" % (n, "x" * 200), str(n), "甲", "1")
                                    for n in range(400)])
        page_size = self.query("PRAGMA page_size")[0][0]
        pages = os.path.getsize(path) // page_size
        with open(path, "r+b") as f:
            f.seek(page_size * (pages // 2))
            f.write(b"\xa5" * page_size)
        self.assertEqual(self.assertReadFailure(self.said(self.search("", "song", ""))),
                         "曲库文件已损坏")

    def locker(self, path, kind):
        """Another program holding a transaction of the kind on the catalogue
        until told to let go (a line on its stdin)."""
        locker = subprocess.Popen([sys.executable, "-c", LOCKER, path, kind],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(locker.wait)
        self.addCleanup(locker.stdin.close)
        self.addCleanup(locker.stdout.close)
        self.assertEqual(locker.stdout.readline(), "locked\n")
        return locker

    def test_catalogue_locked_by_another_process(self):
        # A writer that holds the whole file (a rollback journal's exclusive
        # lock) keeps a search from reading it.
        path = self.make_catalogue(self.SONGS)
        locker = self.locker(path, "EXCLUSIVE")
        started = time.monotonic()
        # The first search gives up after the 5-second wait; the second starts
        # while the lock is still held and gets it once it is let go.
        proc = self.start_quavelin()
        proc.stdin.write("2\n\n\n\n2\n\n\n\n3\n".encode())
        proc.stdin.flush()
        said = output_until(proc, READ_FAILED)
        self.assertGreaterEqual(time.monotonic() - started, 5)
        locker.stdin.write("\n")
        locker.stdin.flush()
        out, err = proc.communicate(timeout=60)
        result = Result(raw=said + out, rc=proc.returncode, err=err.decode())
        self.assertEqual(self.assertReadFailure(self.said(result)), "曲库被其他程序占用")
        self.assertEqual(self.said(result, 2), listing(self.SONGS) + SELECTION_PROMPT + CANCELLED)
        locker.stdout.close()
        self.assertEqual(locker.wait(), 0)
        self.assertNoScratchTable()

    def test_a_search_reads_beside_a_writer(self):
        # With the write-ahead log, as the program's own catalogues have, a
        # search reads beside another program's write transaction: its list
        # is its own, not a table of the file, so nothing waits.
        path = self.make_catalogue(self.SONGS)
        with self.changing_catalogue() as db:
            db.execute("PRAGMA journal_mode=WAL")
        locker = self.locker(path, "IMMEDIATE")
        result = self.search("", "", "")
        self.assertEqual(self.said(result), listing(self.SONGS) + SELECTION_PROMPT + CANCELLED)
        self.assertIsNone(locker.poll(), "the writer still holds its transaction")
        self.assertNoScratchTable()


class TwoSearches(SearchTest):
    def test_two_searches_at_once_both_list(self):
        # Both in the second pass at once: it folds 1,500 long titles of the
        # one artist, which takes each search a good part of a second. Each
        # list is the search's own, and the file holds neither.
        long_title = "".join(chr(0x4E00 + (n * 7919) % 20000) for n in range(2000))
        songs = [(long_title + str(n), str(n), "周杰伦", "6452") for n in range(1500)]
        songs[700] = ("晴天", "700", "周杰伦", "6452")
        songs[1400] = ("晴天 (Live)", "1400", "周杰伦", "6452")
        self.make_catalogue(songs)
        procs = [self.start_quavelin() for _ in range(2)]
        for proc in procs:
            proc.stdin.write("2\n周杰倫\n".encode())
            proc.stdin.flush()
        said = [output_until(proc, SONG_PROMPT) for proc in procs]
        for proc in procs:
            proc.stdin.write("晴天\n".encode())
            proc.stdin.flush()
        said = [before + output_until(proc, SELECTION_PROMPT, READ_FAILED)
                for before, proc in zip(said, procs)]
        self.assertNoScratchTable()
        for before, proc in zip(said, procs):
            out, err = proc.communicate(b"\n3\n", timeout=60)
            result = Result(raw=before + out, rc=proc.returncode, err=err.decode())
            self.assertEqual((result.rc, result.err), (0, ""))
            self.assertEqual(self.said(result), FOLDED + listing([songs[700], songs[1400]])
                             + SELECTION_PROMPT + CANCELLED)
        self.assertNoScratchTable()
