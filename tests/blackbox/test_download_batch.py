""""Download all" of several songs: up to three at once, the lines exactly
those of the same songs fetched one at a time, in list order."""

import os

from harness import (MEDIA_HOST, SELECTION_PROMPT, SERVICE_HOST, fake_service, media_path,
                     media_target)
from test_download_faults import DownloadChecks, file_name
from test_search import PAUSED, SOME_FAILED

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


class DownloadAll(DownloadChecks):
    def batch_scenario(self):
        faults, pages = {}, {}
        for song, _, _, fault in SONGS:
            if fault == "unavailable":
                faults[media_target(song[1])] = {"redirect": "http://%s/404" % SERVICE_HOST}
                pages["/404"] = {"status": 200, "body": PLACEHOLDER,
                                 "headers": {"Content-Type": "text/html;charset=utf-8"}}
            elif fault:
                faults[MEDIA_HOST + media_path(song[1])] = fault
        return {"media_delay": {s[1]: delay for s, delay, _, _ in SONGS},
                "media_size": {s[1]: size for s, _, size, _ in SONGS},
                "media_rate": RATE, "faults": faults, "pages": pages}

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

        self.assertEqual(self.downloaded_lines(self.said(result)), expected + SOME_FAILED.format(3))
        arrived = [s for s, _, _, fault in SONGS if fault is None]
        self.assertEqual(sorted(os.listdir(all_at_once)),
                         sorted(["163.db"] + [file_name(s) for s in arrived]))
        for song, _, size, _ in SONGS:
            if song in arrived:
                with open(os.path.join(all_at_once, file_name(song)), "rb") as f:
                    self.assertEqual(f.read(), bytes(fake_service.sized_body(size)), song)
        transfers = self.media_transfers()
        self.assertEqual(sorted({t["song"] for t in transfers}), sorted(s[1] for s in songs))
        self.assertLessEqual(most_at_once(transfers), 3, transfers)
        self.assertGreater(most_at_once(transfers), 1, transfers)
        for host in (SERVICE_HOST, MEDIA_HOST):
            self.assertLessEqual(most_at_once([t for t in transfers if t["host"] == host]), 3)
