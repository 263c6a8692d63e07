"""Songs the service will not serve: its media link leads to its "page not
found", or it answers with a web page (known by its first bytes, whatever
its label) or with nothing. Each is a failed download, never a song file,
and never replaces an earlier copy."""

import base64
import os

from harness import SELECTION_PROMPT, SERVICE_HOST, media_bytes, media_target
from test_download_faults import DownloadChecks, file_name
from test_search import FAILED, PAUSED, listing

PLACEHOLDER = "<html><body><p>很抱歉，你要查找的网页找不到</p></body></html>"
EARLIER = b"an earlier, good copy"


def b64(data):
    return base64.b64encode(data).decode("ascii")


class Unserved(DownloadChecks):
    def placeholder_scenario(self, *song_ids):
        """The real service's way: the media link redirects to /404, which
        answers 200 with a small web page."""
        return {
            "faults": {media_target(i): {"redirect": "http://%s/404" % SERVICE_HOST}
                       for i in song_ids},
            "pages": {"/404": {"status": 200, "body": PLACEHOLDER,
                               "headers": {"Content-Type": "text/html;charset=utf-8"}}},
        }

    def write_earlier_copy(self, song):
        with open(os.path.join(self.cwd, file_name(song)), "wb") as f:
            f.write(EARLIER)

    def assertEarlierCopy(self, song):
        with open(os.path.join(self.cwd, file_name(song)), "rb") as f:
            self.assertEqual(f.read(), EARLIER)

    def test_a_song_sent_to_the_placeholder_page_in_all(self):
        songs = [("会员歌", "81", "甲", "1"), ("下架歌", "82", "甲", "1"), ("好歌", "83", "甲", "1")]
        self.make_catalogue(songs)
        self.write_earlier_copy(songs[0])
        self.set_scenario(self.placeholder_scenario("81", "82"))

        reasons = self.assertDownloads(self.search("", "", "0", ""), songs,
                                       [False, False, True])

        self.assertEqual(reasons, ("服务器未提供这首歌曲的下载",) * 2)
        self.assertEqual(self.requests(target="/404"), [])  # not worth fetching
        self.assertEqual(sorted(os.listdir(self.cwd)),
                         sorted(["163.db", file_name(songs[0]), file_name(songs[2])]))
        self.assertEarlierCopy(songs[0])
        with open(os.path.join(self.cwd, file_name(songs[2])), "rb") as f:
            self.assertEqual(f.read(), media_bytes("83"))

    def test_a_single_song_sent_to_the_placeholder_page(self):
        song = ("会员歌", "84", "乙", "1")
        self.make_catalogue([song])
        self.write_earlier_copy(song)
        self.set_scenario(self.placeholder_scenario("84"))

        result = self.search("", "", "1", "")

        self.assertEqual(self.said(result), listing([song]) + SELECTION_PROMPT
                         + FAILED.format(song[0], song[2]) + "服务器未提供这首歌曲的下载\n"
                         + PAUSED)
        self.assertEqual(sorted(os.listdir(self.cwd)), ["163.db", file_name(song)])
        self.assertEarlierCopy(song)

    def test_a_web_page_is_no_song_under_any_label(self):
        page = PLACEHOLDER.encode("utf-8")
        answers = [  # (Content-Type sent, or None for none; the body)
            ("text/html", page),
            ("text/html;charset=utf-8", page),
            ("TEXT/HTML; Charset=UTF-8", page),
            ("Text/Html ;charset=gbk", page),
            ("audio/mpeg", page),
            ("application/octet-stream", page),
            ("text/plain", "\ufeff \r\n".encode("utf-8") + page),
            ("application/xhtml+xml", b"<?xml version=\"1.0\"?>" + page),
            ("application/json", b'{"code":404,"msg":"not found"}'),
            (None, b'\n  {"code":-110}'),
        ]
        songs = [("歌%d" % i, str(90 + i), "丙", "1") for i in range(len(answers))]
        self.make_catalogue(songs)
        for song in songs[::2]:
            self.write_earlier_copy(song)
        self.set_scenario({"media": {
            song[1]: {"body_b64": b64(body), "headers": {"Content-Type": content_type}}
            for song, (content_type, body) in zip(songs, answers)}})

        reasons = self.assertDownloads(self.search("", "", "0", ""), songs,
                                       [False] * len(songs))

        self.assertEqual(set(reasons), {"服务器返回的是网页，不是歌曲"})
        self.assertEqual(sorted(os.listdir(self.cwd)),
                         sorted(["163.db"] + [file_name(s) for s in songs[::2]]))
        for song in songs[::2]:
            self.assertEarlierCopy(song)

    def test_an_empty_answer(self):
        songs = [("空歌", "101", "丁", "1"), ("好歌", "102", "丁", "1")]
        self.make_catalogue(songs)
        self.write_earlier_copy(songs[0])
        self.set_scenario({"media": {"101": {"body_b64": ""}}})

        reasons = self.assertDownloads(self.search("", "", "0", ""), songs, [False, True])
        single = self.search("", "空歌", "1", "")

        self.assertTrue(reasons[0])
        self.assertEqual(self.said(single), listing(songs[:1]) + SELECTION_PROMPT
                         + FAILED.format(songs[0][0], songs[0][2]) + reasons[0] + "\n" + PAUSED)
        self.assertEqual(sorted(os.listdir(self.cwd)),
                         sorted(["163.db", file_name(songs[0]), file_name(songs[1])]))
        self.assertEarlierCopy(songs[0])
