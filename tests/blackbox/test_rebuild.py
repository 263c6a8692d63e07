"""A rebuild beside what it must not lose: an old catalogue it cannot set
aside (kept whole, the rebuild not started), tables of the user's own beside
the catalogue, and a second rebuild running at the same time."""

import os
import sqlite3
import subprocess
import time

import harness
from harness import (CATEGORIES, DB_CREATED, DB_DELETED, SONG_TABLE, UNDER_WINE,
                     skip_under_wine)
from test_crawl import (CONFIRMED, INCOMPLETE, INITIALISE, RESTORED, START, CrawlTest, catalogue,
                        tables)

KEPT = "无法重建曲库：{0}，原有曲库保持不变\n"
NOBODY = 65534


def every_category_failing():
    """The network down, as far as the crawl can tell."""
    scenario = catalogue()
    scenario["faults"] = {"/discover/artist/cat?id=%d" % number: {"status": 404}
                          for number in CATEGORIES}
    return scenario


def root_of_the_machine():
    """Whether this process may become another user (root of the machine, not
    of a user namespace that maps root alone)."""
    with open("/proc/self/uid_map") as f:
        return os.geteuid() == 0 and f.read().split()[:3] == ["0", "0", "4294967295"]


class OldCatalogueBeside(CrawlTest):
    OLD_SONGS = [("旧歌%d" % i, "80%02d" % i, "旧歌手", "8000") for i in range(20)]
    OLD_ARTISTS = [("旧歌手", "8000"), ("无歌的旧歌手", "8001")]

    def setUp(self):
        super().setUp()
        self.set_scenario(every_category_failing())

    def old_songs(self, cwd=None):
        return self.query("SELECT song_name, song_id, song_art_name, song_art_id FROM song_id "
                          "ORDER BY id", path=os.path.join(cwd or self.cwd, "163.db"))

    def assertOldCatalogue(self, cwd=None):
        path = os.path.join(cwd or self.cwd, "163.db")
        self.assertEqual(self.old_songs(cwd), self.OLD_SONGS)
        self.assertEqual(self.query("SELECT art_name, art_id FROM art_id ORDER BY id", path=path),
                         self.OLD_ARTISTS)
        self.assertEqual([name for (name,) in self.query(
            "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", path=path)],
            ["art_id", "song_id", "sqlite_sequence"])
        self.assertEqual(self.query("PRAGMA integrity_check", path=path), [("ok",)])


class KeptCatalogue(OldCatalogueBeside):
    """An old catalogue that cannot be set aside is never deleted: the rebuild
    says why and does not start, with every category failing as it would with
    the network down (before, the file was deleted and nothing came back)."""

    def assertKept(self, result, reason, cwd=None):
        self.assertEqual(result.out, CONFIRMED + KEPT.format(reason) + START)
        self.assertEqual(result.rc, 0)
        self.assertEqual(result.err, "")
        self.assertEqual(self.requests(), [], "nothing may be crawled")
        self.assertEqual(os.listdir(cwd or self.cwd), ["163.db"])
        self.assertOldCatalogue(cwd)

    def test_a_catalogue_locked_beyond_the_wait(self):
        # Another program holds a write transaction until the rebuild has
        # given up waiting for it.
        self.make_catalogue(self.OLD_SONGS, self.OLD_ARTISTS)
        holder = sqlite3.connect(os.path.join(self.cwd, "163.db"), isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        proc = self.start_quavelin()
        proc.stdin.write(INITIALISE.encode())
        proc.stdin.flush()
        said = harness.output_until(proc, KEPT.split("{")[0])
        holder.execute("ROLLBACK")
        holder.close()
        out, err = proc.communicate(timeout=60)
        self.assertKept(harness.Result(raw=said + out, rc=proc.returncode, err=err.decode()),
                        "曲库被其他程序占用")

    def test_a_full_disk(self):
        # The catalogue and a file that takes the rest of the disk.
        disk = self.small_disk("512k")
        cwd = os.path.join(disk, "work")
        os.mkdir(cwd)
        self.make_catalogue(self.OLD_SONGS, self.OLD_ARTISTS, path=os.path.join(cwd, "163.db"))
        try:
            with open(os.path.join(disk, "filler"), "wb") as f:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
        except OSError:
            pass
        self.assertKept(self.run_quavelin(INITIALISE, cwd=cwd), "磁盘空间不足", cwd=cwd)

    @skip_under_wine("the prefix is root's, wine runs for no other user in it, and root may "
                     "write a file without write permission")
    def test_a_catalogue_read_only_to_the_user(self):
        if not root_of_the_machine():
            self.skipTest("the tests cannot become another user here")
        self.make_catalogue(self.OLD_SONGS, self.OLD_ARTISTS)
        os.chmod(os.path.join(self.cwd, "163.db"), 0o444)
        os.chmod(self.cwd, 0o777)  # the user may delete it, not write it

        def as_nobody():
            os.setgid(NOBODY)
            os.setgroups([])
            os.setuid(NOBODY)

        run = subprocess.run([self.binary], input=INITIALISE.encode(), cwd=self.cwd,
                             env=harness._program_env(self.cwd), capture_output=True,
                             preexec_fn=as_nobody, start_new_session=True, timeout=60)
        self.assertKept(harness.Result(raw=run.stdout, rc=run.returncode, err=run.stderr.decode()),
                        "没有写入权限")

    def test_a_read_only_directory(self):
        self.make_catalogue(self.OLD_SONGS, self.OLD_ARTISTS)
        with open(os.path.join(self.cwd, "163.db"), "rb") as f:
            before = f.read()
        self.read_only(self.cwd)
        result = self.run_quavelin(INITIALISE)
        # Wine reports a read-only file system as access denied.
        self.assertKept(result, "没有写入权限" if UNDER_WINE else "文件系统只读")
        with open(os.path.join(self.cwd, "163.db"), "rb") as f:
            self.assertEqual(f.read(), before)


class TablesOfTheUsersOwn(OldCatalogueBeside):
    """Tables the rebuild does not make are the user's, whatever their names."""

    def test_a_table_named_as_the_set_aside_artists_is_left_as_it_is(self):
        own = [("我的", "1"), ("表", "2")]
        for stored in (False, True):
            with self.subTest(stored=stored):
                for name in os.listdir(self.cwd):
                    os.remove(os.path.join(self.cwd, name))
                self.make_catalogue(self.OLD_SONGS, self.OLD_ARTISTS)
                with sqlite3.connect(os.path.join(self.cwd, "163.db")) as db:
                    db.execute("CREATE TABLE old_art_id(name text, note text)")
                    db.executemany("INSERT INTO old_art_id VALUES (?, ?)", own)
                db.close()
                scenario = every_category_failing()
                if stored:
                    del scenario["faults"]["/discover/artist/cat?id=1001"]
                self.set_scenario(scenario)

                result = self.run_quavelin(INITIALISE)

                self.assertEqual(result.rc, 0)
                self.assertEqual(result.err, "")
                self.assertTrue(result.out.startswith(CONFIRMED + DB_DELETED + DB_CREATED),
                                result.out[:2000])
                self.assertEqual(self.query("SELECT name, note FROM old_art_id"), own)
                expected_tables = ["art_id", "old_art_id", "song_id", "sqlite_sequence"]
                self.assertEqual(tables(self), expected_tables)
                if stored:
                    self.assertNotIn(RESTORED.split("{")[0], result.out)
                    self.assertEqual(self.query(
                        "SELECT count(*) FROM song_id WHERE song_art_id = '8000'"), [(0,)])
                    self.assertGreater(self.query("SELECT count(*) FROM song_id")[0][0], 0)
                else:
                    self.assertTrue(result.out.endswith(
                        INCOMPLETE.format(0, 0, 15, 0) + RESTORED.format(2, 20) + START),
                        result.out[-2000:])
                    self.assertEqual(self.old_songs(), self.OLD_SONGS)
                    self.assertEqual(self.query("SELECT art_name, art_id FROM art_id ORDER BY id"),
                                     self.OLD_ARTISTS)

    def test_a_catalogue_without_the_artist_table_comes_back_as_it_was(self):
        # The search needs only the song table.
        path = os.path.join(self.cwd, "163.db")
        with sqlite3.connect(path) as db:
            db.execute(SONG_TABLE)
            db.executemany("INSERT INTO song_id(song_name, song_id, song_art_name, song_art_id)"
                           " VALUES (?, ?, ?, ?)", self.OLD_SONGS)
        db.close()

        result = self.run_quavelin(INITIALISE)

        self.assertEqual(result.rc, 0)
        self.assertEqual(result.err, "")
        self.assertTrue(result.out.startswith(CONFIRMED + DB_DELETED + DB_CREATED),
                        result.out[:2000])
        self.assertTrue(result.out.endswith(
            INCOMPLETE.format(0, 0, 15, 0) + RESTORED.format(0, 20) + START), result.out[-2000:])
        self.assertEqual(os.listdir(self.cwd), ["163.db"])
        self.assertEqual(self.old_songs(), self.OLD_SONGS)
        self.assertEqual(tables(self), ["song_id", "sqlite_sequence"])


class TwoRebuilds(CrawlTest):
    def test_two_rebuilds_at_once_in_an_empty_directory(self):
        # 300 songs; each rebuild's claim covers it from the first step on,
        # though neither found a file to claim.
        scenario = catalogue(artists_per_category=4, songs_per_artist=5)
        self.set_scenario(scenario)
        procs = [self.start_quavelin() for _ in range(2)]
        for proc in procs:
            proc.stdin.write(INITIALISE.encode())
            proc.stdin.flush()
        outs = []
        for proc in procs:
            out, err = proc.communicate(timeout=300)
            self.assertEqual((proc.returncode, err), (0, b""))
            outs.append(out.decode("utf-8"))
        self.assertEqual(os.listdir(self.cwd), ["163.db"])
        expected = self.expected(scenario)
        for out in outs:
            before = CONFIRMED + (DB_DELETED if out.startswith(CONFIRMED + DB_DELETED) else "")
            # Each transcript is one whole crawl, and the catalogue exactly one crawl's rows.
            self.assertCrawled(out, expected, before=before + DB_CREATED)
        self.assertEqual(tables(self), ["art_id", "song_id", "sqlite_sequence"])
