"""""Download all" of several songs: up to three at once, the lines exactly
those of the same songs fetched one at a time, in list order; a song whose
file is there already is not fetched again, and Ctrl-C leaves the songs that
arrived."""

import glob
import os
import signal
import time

from harness import (ALL_DONE, DOWNLOADED, ENDED_BY_CTRL_C, MEDIA_HOST, SELECTION_PROMPT,
                     SERVICE_HOST, fake_service, media_path, media_target, shown)
from test_download_faults import DownloadChecks, file_name
from test_search import FAILED, PAUSED, batch_end, listing

PLACEHOLDER = "<html><body><p>很抱歉，你要查找的网页找不到</p></body></html>"

# (song, id, artist, artist id), and how its media answers: seconds before
# each answer, body size, and a fault of the media host's answer.
SONGS = [
    (("慢歌", "901", "甲", "1"), 0.8, 300000, None),
    (("快歌", "902", "甲", "1"), 0.0, 100000, None),
    (("拒绝的歌", "903", "乙", "2"), 0.1, 100000, {"status": 403}),
    (("下架的歌", "904", "乙", "2"), 0.0, 100000, "unavailable"),
    (("断了的歌", "905", "丙", "3"), 0.2, 400000, {"truncate": 150000}),
    (("长歌", "906", "丙", "3"), 0.0, 1500000, None),
    (("短歌", "907", "丁", "4"), 0.3, 20000, None),
]
RATE = 1000000  # bytes a second per connection


def most_at_once(transfers):
    """The most transfers open at one moment."""
    return max(sum(1 for other in transfers if other["start"] <= t["start"] < other["end"])
               for t in transfers)


class BatchChecks(DownloadChecks):
    """What the batch tests share (no tests of their own)."""

    def assertSong(self, cwd, song, size):
        """The song's file: our tag, then the body the service sent."""
        with open(os.path.join(cwd, file_name(song)), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"ID3"), file_name(song))
        self.assertTrue(data.endswith(bytes(fake_service.sized_body(size))), file_name(song))


class DownloadAll(BatchChecks):
    def batch_scenario(self):
        faults, pages = {}, {}
        for song, _, _, fault in SONGS:
            if fault == "unavailable":
                faults[media_target(song[1])] = {"redirect": "http://%s/404" % SERVICE_HOST}
                pages["/404"] = {"status": 200, "body": PLACEHOLDER,
                                 "headers": {"Content-Type": "text/html;charset=utf-8"}}
            elif fault:
                faults[MEDIA_HOST + media_path(song[1])] = fault
        # Every song has lyrics, but the second's answer cannot be read: its
        # note line follows its own line.
        return {"media_delay": {s[1]: delay for s, delay, _, _ in SONGS},
                "media_size": {s[1]: size for s, _, size, _ in SONGS},
                "media_rate": RATE, "faults": faults, "pages": pages,
                "lyrics": {"902": "not_json", "default": "lyric"}}

    def downloaded_lines(self, said):
        """The lines between the selection and the pause."""
        return said.split(SELECTION_PROMPT, 1)[1].rsplit(PAUSED, 1)[0]

    def test_lines_are_those_of_one_song_at_a_time_in_list_order_three_at_once(self):
        songs = [s for s, _, _, _ in SONGS]
        self.set_scenario(self.batch_scenario())
        one_by_one = os.path.join(self.cwd, "one-by-one")
        all_at_once = os.path.join(self.cwd, "all")
        for cwd in (one_by_one, all_at_once):
            os.mkdir(cwd)
            self.make_catalogue(songs, path=os.path.join(cwd, "163.db"))

        answers = ["1", ""]
        for n in range(2, len(songs) + 1):
            answers += ["2", "", "", str(n), ""]
        result = self.search("", "", *answers, cwd=one_by_one)
        expected = "".join(self.downloaded_lines(self.said(result, k))
                           for k in range(1, len(songs) + 1))
        open(self._media_log_path(), "w").close()

        result = self.search("", "", "0", "", cwd=all_at_once)

        failed = [s for s, _, _, fault in SONGS if fault]
        self.assertEqual(self.downloaded_lines(self.said(result)), expected + batch_end(failed))
        arrived = [s for s, _, _, fault in SONGS if fault is None]
        self.assertIn("快歌-甲.lrc歌词下载失败：", expected)
        self.assertEqual(sorted(os.listdir(all_at_once)),
                         sorted(["163.db"] + [file_name(s) for s in arrived]
                                + [file_name(s)[:-4] + ".lrc" for s in arrived if s[1] != "902"]))
        for song, _, size, _ in SONGS:
            if song in arrived:
                self.assertSong(all_at_once, song, size)
        transfers = self.media_transfers()
        self.assertEqual(sorted({t["song"] for t in transfers}), sorted(s[1] for s in songs))
        self.assertLessEqual(most_at_once(transfers), 3, transfers)
        self.assertGreater(most_at_once(transfers), 1, transfers)
        for host in (SERVICE_HOST, MEDIA_HOST):
            self.assertLessEqual(most_at_once([t for t in transfers if t["host"] == host]), 3)


SKIPPED = "{0}-{1}.mp3已存在，跳过\n"


class SkipAndInterrupt(BatchChecks):
    def media_requested(self, song):
        return self.requests(target=media_target(song[1]))

    def test_a_batch_run_again_requests_no_media_and_replaces_files_of_another_song(self):
        songs = [("甲歌", "921", "甲", "1"), ("乙歌", "922", "甲", "1"), ("丙歌", "923", "乙", "2"),
                 ("丁歌", "924", "乙", "2")]
        self.make_catalogue(songs)
        self.set_scenario({"media_size": {"default": 50000}, "lyrics": {"default": "lyric"}})
        self.assertDownloads(self.search("", "", "0", ""), songs, [True] * 4)
        lyrics = lambda song: os.path.join(self.cwd, file_name(song)[:-4] + ".lrc")
        os.unlink(lyrics(songs[0]))
        # A file of the third song's name that another song's download wrote,
        # and one of the fourth's that holds no tag.
        with open(os.path.join(self.cwd, file_name(songs[3])), "rb") as f:
            other = f.read()
        with open(os.path.join(self.cwd, file_name(songs[2])), "wb") as f:
            f.write(other)
        with open(os.path.join(self.cwd, file_name(songs[3])), "wb") as f:
            f.write(bytes(fake_service.sized_body(50000)))
        open(self._log_path(), "w").close()

        result = self.search("", "", "0", "")

        self.assertEqual(self.said(result), listing(songs) + SELECTION_PROMPT
                         + SKIPPED.format("甲歌", "甲") + SKIPPED.format("乙歌", "甲")
                         + DOWNLOADED.format("丙歌", "乙") + DOWNLOADED.format("丁歌", "乙")
                         + ALL_DONE + PAUSED)
        self.assertEqual([len(self.media_requested(s)) for s in songs], [0, 0, 1, 1])
        # Only the lyrics of the skipped song whose lyrics file was gone.
        self.assertEqual(len(self.requests(target=fake_service.lyric_target("921"))), 1)
        self.assertEqual(self.requests(target=fake_service.lyric_target("922")), [])
        self.assertTrue(os.path.exists(lyrics(songs[0])))
        for song in songs:
            self.assertSong(self.cwd, song, 50000)
        with open(os.path.join(self.cwd, file_name(songs[2])), "rb") as f:
            self.assertNotEqual(f.read(), other)

        # One song chosen by number is skipped as well; with its lyrics file
        # there, nothing at all is asked for.
        open(self._log_path(), "w").close()
        result = self.search("", "", "1", "")
        self.assertEqual(self.said(result), listing(songs) + SELECTION_PROMPT
                         + SKIPPED.format("甲歌", "甲") + PAUSED)
        self.assertEqual(self.requests(), [])

    def test_ctrl_c_with_three_songs_in_flight_leaves_the_done_ones_which_a_new_run_skips(self):
        songs = [("一", "931", "甲", "1"), ("二", "932", "甲", "1"), ("三", "933", "甲", "1"),
                 ("四", "934", "甲", "1"), ("五", "935", "甲", "1")]
        self.make_catalogue(songs)
        stalled = {MEDIA_HOST + media_path(s[1]): {"stall_after_bytes": [100000, 60]}
                   for s in songs[2:]}
        self.set_scenario({"media_size": {"default": 300000}, "faults": stalled})
        proc = self.start_quavelin()
        proc.stdin.write("2\n\n\n0\n\n3\n".encode("utf-8"))
        proc.stdin.close()
        deadline = time.monotonic() + 30
        while True:
            parts = glob.glob(os.path.join(self.cwd, ".song-*.part"))
            if (len(parts) == 3 and all(os.path.getsize(p) >= 100000 for p in parts)
                    and all(os.path.exists(os.path.join(self.cwd, file_name(s)))
                            for s in songs[:2])):
                break
            self.assertLess(time.monotonic(), deadline, "three songs never were in flight")
            time.sleep(0.05)

        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=10)

        self.assertEqual(proc.returncode, ENDED_BY_CTRL_C)
        self.assertEqual(sorted(os.listdir(self.cwd)),
                         sorted(["163.db"] + [file_name(s) for s in songs[:2]]))
        for song in songs[:2]:
            self.assertSong(self.cwd, song, 300000)
        self.set_scenario({"media_size": {"default": 300000}})
        open(self._log_path(), "w").close()
        result = self.search("", "", "0", "")
        self.assertEqual(self.said(result), listing(songs) + SELECTION_PROMPT
                         + SKIPPED.format("一", "甲") + SKIPPED.format("二", "甲")
                         + "".join(DOWNLOADED.format(s[0], s[2]) for s in songs[2:])
                         + ALL_DONE + PAUSED)
        self.assertEqual([len(self.media_requested(s)) for s in songs], [0, 0, 1, 1, 1])


class FailuresNamed(BatchChecks):
    def test_the_end_of_a_batch_names_the_songs_that_failed_in_list_order(self):
        # The third is there already; the second and fourth are refused, the
        # fourth's artist with a control character in it.
        songs = [("好歌", "941", "甲", "1"), ("坏歌", "942", "甲", "1"), ("在了", "943", "乙", "2"),
                 ("也坏", "944", "乙\x1b[31m", "2"), ("好了", "945", "丙", "3")]
        self.make_catalogue(songs)
        refused = {MEDIA_HOST + media_path("942"): {"status": 404},
                   MEDIA_HOST + media_path("944"): {"status": 403}}
        self.set_scenario({"media_size": {"default": 20000}, "faults": refused})
        self.search("", "", "3", "")

        result = self.search("", "", "0", "")

        listed = listing(songs) + SELECTION_PROMPT
        self.assertEqual(self.said(result), listed
                         + DOWNLOADED.format("好歌", "甲")
                         + FAILED.format("坏歌", "甲") + "服务器返回 HTTP 404\n"
                         + SKIPPED.format("在了", "乙")
                         + FAILED.format("也坏", "乙_[31m") + "服务器返回 HTTP 403\n"
                         + DOWNLOADED.format("好了", "丙")
                         + "下载失败2首：坏歌-甲、也坏-乙_[31m\n"
                         + "下载结束，共2首下载失败！\n" + PAUSED)

        # One song chosen by its number says nothing more than its own line.
        result = self.search("", "", "2", "")
        self.assertEqual(self.said(result), listed + FAILED.format("坏歌", "甲")
                         + "服务器返回 HTTP 404\n" + PAUSED)

        # Once the service serves them, no song failed: all done, alone.
        self.set_scenario({"media_size": {"default": 20000}})
        result = self.search("", "", "0", "")
        self.assertEqual(self.said(result), listed
                         + SKIPPED.format("好歌", "甲") + DOWNLOADED.format("坏歌", "甲")
                         + SKIPPED.format("在了", "乙") + DOWNLOADED.format("也坏", "乙_[31m")
                         + SKIPPED.format("好了", "丙") + ALL_DONE + PAUSED)
        for name, song_id, artist, _ in songs:
            self.assertSong(self.cwd, (name, song_id, shown(artist)), 20000)
