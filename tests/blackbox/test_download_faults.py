"""Downloads started from the search when the disk, the directory or the
service misbehave: each failure is reported, the other songs still arrive, and
no half-written or temporary file is ever left."""

import base64
import os
import re
import socket
import subprocess
import time

from harness import (DOWNLOAD_UA, DOWNLOADED, MEDIA_HOST, SELECTION_PROMPT,
                     SERVICE_HOST, cover_request, detail_target, lyric_target, media_bytes,
                     media_path, media_target, shown, skip_under_wine)
from test_search import FAILED, PAUSED, SearchTest, batch_end, listing


def b64(data):
    return base64.b64encode(data).decode("ascii")


def file_name(song):
    return "%s-%s.mp3" % (song[0], song[2])


class DownloadChecks(SearchTest):
    """What the download tests share (no tests of its own)."""

    def mount(self, *args, remount=()):
        """Mounts (the sandbox has its own mount namespace) until the test ends."""
        target = args[-1]
        subprocess.run(["mount", *args], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", target], check=True)
        if remount:
            subprocess.run(["mount", "-o", ",".join(remount), target], check=True)

    def assertDownloads(self, result, songs, outcome):
        """The search listed `songs`, the selection was 0, and each song then
        either arrived (outcome True) or failed with a reason. Returns the
        reasons of the failures."""
        expected = re.escape(listing(songs) + SELECTION_PROMPT)
        for song, arrived in zip(songs, outcome):
            if arrived:
                expected += re.escape(DOWNLOADED.format(shown(song[0]), shown(song[2])))
            else:
                expected += re.escape(FAILED.format(shown(song[0]), shown(song[2]))) + "(.+)\n"
        failed = [song for song, arrived in zip(songs, outcome) if not arrived]
        expected += re.escape(batch_end(failed, alone=len(songs) == 1) + PAUSED)
        said = self.said(result)
        match = re.fullmatch(expected, said)
        self.assertIsNotNone(match, said)
        return match.groups()

    def assertSongFiles(self, cwd, songs, others=("163.db",)):
        self.assertEqual(sorted(os.listdir(cwd)),
                         sorted([file_name(s) for s in songs] + list(others)))
        for song in songs:
            with open(os.path.join(cwd, file_name(song)), "rb") as f:
                self.assertEqual(f.read(), media_bytes(song[1]), file_name(song))


class DownloadFaults(DownloadChecks):
    def test_exact_bytes_completion_line_and_user_agent(self):
        song = ("晴天", "61", "周杰伦", "6452")
        self.make_catalogue([song])
        result = self.search("", "", "1", "")
        self.assertEqual(self.said(result), listing([song]) + SELECTION_PROMPT
                         + DOWNLOADED.format("晴天", "周杰伦") + PAUSED)
        self.assertSongFiles(self.cwd, [song])
        # The lyrics, the details and the cover, then the media link and the
        # media host it redirects to: all with the download's own User-Agent,
        # whatever this process chose for pages.
        hops = [(r.host, r.target, r.header_values("User-Agent")) for r in self.requests()]
        _, picture_host, cover = cover_request("61")
        self.assertCountEqual(hops[:3], [(SERVICE_HOST, lyric_target("61"), [DOWNLOAD_UA]),
                                         (SERVICE_HOST, detail_target(["61"]), [DOWNLOAD_UA]),
                                         (picture_host, cover, [DOWNLOAD_UA])])
        self.assertEqual(hops[3:], [(SERVICE_HOST, media_target("61"), [DOWNLOAD_UA]),
                                    (MEDIA_HOST, media_path("61"), [DOWNLOAD_UA])])

    def test_downloading_a_song_again_overwrites_it(self):
        song = ("晴天", "62", "周杰伦", "6452")
        self.make_catalogue([song])
        path = os.path.join(self.cwd, file_name(song))
        for body in [b"the first, longer version of the song", b"second"]:
            self.set_scenario({"media": {"62": {"body_b64": b64(body)}}})
            self.assertDownloads(self.search("", "", "0", ""), [song], [True])
            with open(path, "rb") as f:
                self.assertEqual(f.read(), body)
        self.assertEqual(sorted(os.listdir(self.cwd)), ["163.db", file_name(song)])

    def test_names_stay_inside_the_working_directory(self):
        songs = [("../up", "71", "x/y", "1"), ("a\\b", "72", "..", "1"), ("..", "73", "..", "1"),
                 ("tab\there", "74", "nl\nx", "1"), ("c\x7fd", "75", 'e:f*g?h"i<j>k|l', "1"),
                 ("/", "76", "/etc/passwd", "1")]
        work = os.path.join(self.cwd, "work")
        os.mkdir(work)
        self.make_catalogue(songs, path=os.path.join(work, "163.db"))
        self.assertDownloads(self.search("", "", "0", "", cwd=work), songs, [True] * len(songs))
        names = [".._up-x_y.mp3", "a_b-...mp3", "..-...mp3", "tab_here-nl_x.mp3",
                 "c_d-e_f_g_h_i_j_k_l.mp3", "_-_etc_passwd.mp3"]
        self.assertEqual(sorted(os.listdir(work)), sorted(names + ["163.db"]))
        for name, song in zip(names, songs):
            with open(os.path.join(work, name), "rb") as f:
                self.assertEqual(f.read(), media_bytes(song[1]), name)
        self.assertEqual(os.listdir(self.cwd), ["work"])

    def test_disk_full_during_a_song(self):
        work = os.path.join(self.cwd, "tiny")
        os.mkdir(work)
        self.mount("-t", "tmpfs", "-o", "size=256k", "tmpfs", work)
        songs = [("大歌", "21", "甲", "1"), ("小歌", "22", "甲", "1")]
        self.make_catalogue(songs, path=os.path.join(work, "163.db"))
        # The small song comes once the large one has filled the disk and
        # given its room back: songs in flight side by side share the disk.
        self.set_scenario({"media": {"21": {"body_b64": b64(os.urandom(1 << 20))}},
                           "media_delay": {"22": 1.5}})
        reasons = self.assertDownloads(self.search("", "", "0", "", cwd=work), songs,
                                       [False, True])
        self.assertEqual(reasons, ("磁盘空间不足",))
        self.assertSongFiles(work, songs[1:])
        self.assertNoScratchTable(work)

    @skip_under_wine("Windows' SQLite keeps the journal beside the link, not beside the "
                     "catalogue it leads to, and so cannot search from a read-only directory")
    def test_read_only_directory(self):
        # The catalogue lives elsewhere behind a link, so the search itself can
        # run (SQLite keeps its journal beside the real file).
        songs = [("晴天", "23", "周杰伦", "6452"), ("后来", "24", "刘若英", "8926")]
        store = os.path.join(self.cwd, "store")
        work = os.path.join(self.cwd, "read-only")
        os.mkdir(store)
        os.mkdir(work)
        os.symlink(self.make_catalogue(songs, path=os.path.join(store, "163.db")),
                   os.path.join(work, "163.db"))
        earlier = os.path.join(work, file_name(songs[0]))
        with open(earlier, "wb") as f:
            f.write(b"an earlier copy")
        self.mount("--bind", work, work, remount=("remount", "bind", "ro"))

        reasons = self.assertDownloads(self.search("", "", "0", "", cwd=work), songs,
                                       [False, False])
        self.assertEqual(reasons, ("文件系统只读",) * 2)
        self.assertEqual(sorted(os.listdir(work)), sorted(["163.db", file_name(songs[0])]))
        with open(earlier, "rb") as f:
            self.assertEqual(f.read(), b"an earlier copy")
        self.assertNoScratchTable(store)

    def test_cut_short_and_redirected_elsewhere(self):
        songs = [("断", "41", "甲", "1"), ("文件", "42", "甲", "1"), ("FTP", "43", "甲", "1"),
                 ("好", "44", "甲", "1")]
        self.make_catalogue(songs)
        secret = os.path.join(self.cwd, "secret.txt")
        with open(secret, "wb") as f:
            f.write(b"not for the network")
        # Anything that followed the ftp: redirect would knock here.
        ftp = socket.socket()
        self.addCleanup(ftp.close)
        ftp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ftp.bind(("127.0.0.1", 21))
        ftp.listen(1)
        ftp.setblocking(False)
        self.set_scenario({"faults": {
            MEDIA_HOST + media_path("41"): {"truncate": len(media_bytes("41")) // 2},
            media_target("42"): {"redirect": "file://" + secret, "code": 302},
            media_target("43"): {"redirect": "ftp://127.0.0.1/43.mp3", "code": 302},
        }})
        reasons = self.assertDownloads(self.search("", "", "0", ""), songs,
                                       [False, False, False, True])
        full = len(media_bytes("41"))
        self.assertEqual(reasons, ("数据不完整（收到%d字节，应为%d字节）" % (full // 2, full),
                                   "拒绝重定向到 file 地址", "拒绝重定向到 ftp 地址"))
        with self.assertRaises(BlockingIOError):
            ftp.accept()
        self.assertSongFiles(self.cwd, songs[3:], others=("163.db", "secret.txt"))

    def test_a_failed_request_leaves_the_next_songs_alone(self):
        # A failure before any connection (no such host) once broke every
        # later request of the process; an id with a space before it, as the
        # service's own links write ids, is requested without the space.
        songs = [("无主", "51", "甲", "1"), ("拒绝", "52", "甲", "1"), ("好", "53", "甲", "1"),
                 ("空格", " 54", "甲", "1")]
        self.make_catalogue(songs)
        self.set_scenario({"faults": {
            media_target("51"): {"redirect": "http://nowhere.invalid/51.mp3", "code": 302},
            media_target("52"): {"redirect": "http://127.0.0.1:9/52.mp3", "code": 302},
        }})
        reasons = self.assertDownloads(self.search("", "", "0", ""), songs,
                                       [False, False, True, True])
        self.assertEqual(reasons, ("无法解析主机名 nowhere.invalid",
                                   "无法连接服务器 127.0.0.1（连接被拒绝）"))
        self.assertEqual(self.requests(target=media_target(" 54")), [])
        self.assertEqual(len(self.requests(target=media_target("54"))), 1)
        self.assertEqual(sorted(os.listdir(self.cwd)),
                         ["163.db", file_name(songs[2]), file_name(songs[3])])
        with open(os.path.join(self.cwd, file_name(songs[3])), "rb") as f:
            self.assertEqual(f.read(), media_bytes("54"))

    def test_a_song_whose_service_is_busy_or_lost_once_still_arrives(self):
        # The media link and the media host are requests of their own, each
        # tried again on its own; the user sees only the usual lines.
        songs = [("忙", "81", "甲", "1"), ("断线", "82", "甲", "1")]
        self.make_catalogue(songs)
        self.set_scenario({"faults": {
            media_target("81"): {"status": 503, "times": 1},
            MEDIA_HOST + media_path("82"): {"reset": True, "times": 1},
        }})
        self.assertDownloads(self.search("", "", "0", ""), songs, [True, True])
        self.assertSongFiles(self.cwd, songs)
        # The two songs come side by side: each one's media requests in turn.
        def media_hops(song_id):
            return [(r.host, r.target) for r in self.requests()
                    if r.target in (media_target(song_id), media_path(song_id))]
        self.assertEqual(media_hops("81"), [(SERVICE_HOST, media_target("81"))] * 2
                         + [(MEDIA_HOST, media_path("81"))])
        self.assertEqual(media_hops("82"), [(SERVICE_HOST, media_target("82"))]
                         + [(MEDIA_HOST, media_path("82"))] * 2)

    def test_media_that_stalls(self):
        # Each stall costs the full 30 seconds of silence; the two songs
        # stall side by side, so one run holds both.
        songs = [("停一", "31", "甲", "1"), ("停二", "32", "甲", "1"), ("好", "33", "甲", "1")]
        self.make_catalogue(songs)
        self.set_scenario({"faults": {
            MEDIA_HOST + media_path("31"): {"stall_after_headers": 45},
            MEDIA_HOST + media_path("32"): {"stall_after_bytes": [len(media_bytes("32")) // 2,
                                                                  45]},
        }})
        started = time.monotonic()
        result = self.search("", "", "0", "", timeout=150)
        elapsed = time.monotonic() - started
        reasons = self.assertDownloads(result, songs, [False, False, True])
        self.assertEqual(reasons, ("30秒内没有收到数据",) * 2)
        self.assertGreaterEqual(elapsed, 30)
        self.assertLess(elapsed, 60)
        self.assertSongFiles(self.cwd, songs[2:])
