"""A song arrives as a music player shows it: the service's details of the
songs (album, track number, year) and their albums' covers in the tag, asked
for before any media; failures of either never cost a song. The tags are read
back by an independent reader (mutagen, Debian's python3-mutagen)."""

import base64
import os
import re

from harness import (ALL_DONE, DOWNLOADED, MEDIA_HOST, SELECTION_PROMPT, SERVICE_HOST,
                     album_of, cover_bytes, cover_kind, cover_request, detail_target,
                     fake_service, lyric_target, media_kind_parts, media_path, media_target,
                     publish_time)
from test_download_batch import SKIPPED
from test_download_faults import DownloadChecks, file_name
from test_download_tags import mutagen_fields
from test_search import FAILED, PAUSED, batch_end, listing

DETAILS_FAILED = "歌曲信息获取失败：{0}\n"
COVER_FAILED = "{0}-{1}.mp3封面下载失败：{2}\n"
LYRIC_FAILED = "{0}-{1}.lrc歌词下载失败：{2}\n"
MIME = {"jpeg": "image/jpeg", "png": "image/png"}


def expected_frames(song_id, album=True, track=True, year=True, cover=True, own=None):
    """{frame: value} that a song's tag holds for what its details give; what
    they do not give comes from the answer's own tag (own: its frames)."""
    own = own or {}
    album_id = album_of(song_id)
    kind = cover_kind(album_id)
    return {
        "TALB": "专辑%d" % album_id if album else own.get("TALB"),
        "TRCK": str(int(song_id) % 5 + 1) if track else own.get("TRCK"),
        "TDRC": str(publish_time(album_id)[1]) if year else own.get("TDRC"),
        "APIC": (MIME[kind], cover_bytes(album_id, kind)) if cover else own.get("APIC"),
    }


class SongDetails(DownloadChecks):
    def pictures(self, song):
        """[(picture type, description, MIME type, size)] as mutagen-inspect
        prints the song's pictures."""
        _, shown = mutagen_fields(os.path.join(self.cwd, file_name(song)))
        return re.findall(r"^APIC=(.+?), (.*) \((\S+), (\d+) bytes\)$", shown, re.M)

    def frames(self, song):
        """{frame: value} of the song's tag as mutagen reads it: the texts, and
        the front cover as (MIME type, bytes), of which there is one at most,
        with no description. Its bytes are the ones of that size in the file
        that the picture should hold."""
        fields, shown = mutagen_fields(os.path.join(self.cwd, file_name(song)))
        frames = {key: fields.get(key) for key in ("TALB", "TRCK", "TDRC")}
        fronts = [p for p in self.pictures(song) if p[0] == "cover front"]
        self.assertLessEqual(len(fronts), 1, shown)
        frames["APIC"] = None
        if fronts:
            _, desc, mime, size = fronts[0]
            self.assertEqual(desc, "", shown)
            with open(os.path.join(self.cwd, file_name(song)), "rb") as f:
                raw = f.read()
            # The picture frame: encoding, MIME type, type 3, empty description.
            at = raw.find(b"\x00" + mime.encode() + b"\x00\x03\x00") + len(mime) + 4
            self.assertGreater(at, len(mime) + 3, shown)
            frames["APIC"] = (mime, raw[at:at + int(size)])
        return frames

    def test_one_song_gets_album_track_year_and_cover_over_its_own(self):
        # Album 203 came out in the first hour of 2011 in China, still 2010 in
        # UTC; its cover is a PNG behind an http:// link.
        song = ("晴天", "1015", "周杰伦", "6452")
        self.assertEqual((album_of("1015"), cover_kind(203), publish_time(203)[1]),
                         (203, "png", 2011))
        self.make_catalogue([song])
        self.set_scenario({"media_kind": {"1015": "mpeg_v23"}})

        result = self.search("", "", "1", "")

        self.assertEqual(self.said(result), listing([song]) + SELECTION_PROMPT
                         + DOWNLOADED.format("晴天", "周杰伦") + PAUSED)
        self.assertEqual(self.frames(song), expected_frames("1015"))
        self.assertEqual(cover_request("1015")[0], "http")
        fields, shown = mutagen_fields(os.path.join(self.cwd, file_name(song)))
        print("\n" + shown)
        self.assertEqual((fields["TIT2"], fields["TPE1"]), ("晴天", "周杰伦"))
        self.assertIn("APIC=cover front,  (image/png, %d bytes)" % len(cover_bytes(203)), shown)
        # Everything after the answer's own tag, as it was served.
        own_tag, rest = media_kind_parts("mpeg_v23", "1015")
        with open(os.path.join(self.cwd, file_name(song)), "rb") as f:
            self.assertTrue(f.read().endswith(rest))

    def test_a_batch_over_two_albums_asks_once_for_details_and_once_for_each_cover(self):
        # Two albums, their songs alternating in the list; the details take a
        # second to come, and no media may be asked for meanwhile.
        ids = ["1010", "1015", "1011", "1016", "1012", "1017"]
        songs = [("歌%s" % i, i, "歌手", "1") for i in ids]
        self.make_catalogue(songs)
        self.set_scenario({"media_kind": {"default": "mpeg"},
                           "faults": {detail_target(ids): {"stall_after_headers": 1}}})

        result = self.search("", "", "0", "")

        self.assertEqual(self.said(result), listing(songs) + SELECTION_PROMPT
                         + "".join(DOWNLOADED.format(s[0], s[2]) for s in songs)
                         + ALL_DONE + PAUSED)
        [details] = self.requests(target=detail_target(ids))
        self.assertEqual(len(self.requests(host=SERVICE_HOST, scheme="https")), 1 + len(ids))
        covers = [(r.scheme, r.host, r.target) for r in self.requests()
                  if r.target.startswith("/") and "param=500y500" in r.target]
        self.assertCountEqual(covers, [cover_request("1010"), cover_request("1015")])
        self.assertNotEqual(cover_request("1010")[0], cover_request("1015")[0])
        media = self.requests(host=SERVICE_HOST, scheme="http") + self.requests(host=MEDIA_HOST)
        self.assertEqual(len(media), 2 * len(ids))
        self.assertGreaterEqual(min(r.time for r in media), details.time + 0.9)
        for song in songs:
            with self.subTest(song=song[1]):
                self.assertEqual(self.frames(song), expected_frames(song[1]))

    def test_ids_per_request_leave_out_skipped_songs_and_ids_not_of_digits(self):
        # 54 songs: the first is on disk already, the second's id is not all
        # digits, the third's is written with a space before it, as the pages
        # write some.
        ids = ["2%03d" % n for n in range(54)]
        ids[1] = "x2001"
        ids[2] = " 2002"
        songs = [("歌%02d" % n, i, "歌手", "1") for n, i in enumerate(ids)]
        self.make_catalogue(songs)
        self.set_scenario({"media_kind": {"default": "mpeg"}})
        self.assertIn(DOWNLOADED.format(songs[0][0], songs[0][2]), self.search("", "", "1", "").out)
        open(self._log_path(), "w").close()

        result = self.search("", "", "0", "")

        self.assertEqual(self.said(result), listing(songs) + SELECTION_PROMPT
                         + SKIPPED.format(*songs[0][0:3:2])
                         + "".join(DOWNLOADED.format(s[0], s[2]) for s in songs[1:])
                         + ALL_DONE + PAUSED)
        asked = [i.strip() for i in ids[2:]]
        self.assertCountEqual([r.target for r in self.requests(scheme="https", host=SERVICE_HOST)
                               if r.target.startswith("/api/song/detail/")],
                              [detail_target(asked[:50]), detail_target(asked[50:])])
        # No cover asked for twice, nor for the skipped song's album alone.
        covers = [r.target for r in self.requests() if "param=500y500" in r.target]
        self.assertEqual(len(covers), len(set(covers)))
        self.assertEqual(sorted(covers), sorted({cover_request(i)[2] for i in asked}))
        self.assertEqual(self.frames(songs[2]), expected_frames("2002"))
        self.assertEqual(self.frames(songs[1]),
                         {"TALB": None, "TRCK": None, "TDRC": None, "APIC": None})

    def test_an_album_split_between_two_detail_requests_has_its_cover_fetched_once(self):
        # 55 songs: album 1010's first three songs lead the list, its last two
        # are the 51st and 52nd, in the second detail request, which comes
        # seconds after the first request's songs have taken the cover.
        ids = ["5050", "5051", "5052"] + ["6%03d" % n for n in range(47)] + ["5053", "5054"] \
            + ["7%03d" % n for n in range(3)]
        songs = [("歌%s" % i, i, "歌手", "1") for i in ids]
        self.make_catalogue(songs)
        self.set_scenario({"media_kind": {"default": "mpeg"},
                           "faults": {detail_target(ids[50:]): {"stall_after_headers": 3}}})

        self.assertDownloads(self.search("", "", "0", ""), songs, [True] * len(songs))

        covers = [r.target for r in self.requests() if "param=500y500" in r.target]
        self.assertEqual(sorted(covers), sorted({cover_request(i)[2] for i in ids}))
        for song in (songs[0], songs[50], songs[51]):
            with self.subTest(song=song[1]):
                self.assertEqual(self.frames(song), expected_frames(song[1]))

    def test_the_answers_own_tag_and_the_details_give_the_frames(self):
        own_v23 = {"TALB": "旧专辑", "TRCK": None, "TDRC": "2003",
                   "APIC": ("image/png", fake_service.OWN_COVER)}
        own_v24 = {"TALB": "旧专辑", "TRCK": None, "TDRC": "2003", "APIC": None}
        none = {"TALB": None, "TRCK": None, "TDRC": None, "APIC": None}
        # (id, media kind, details given, {field: whether the details give it},
        # the answer's own frames)
        every = dict(album=True, track=True, year=True, cover=True)
        nothing = dict(album=False, track=False, year=False, cover=False)
        cases = [
            ("3000", "mpeg", None, every, none),
            ("3005", "mpeg_v23", None, every, own_v23),
            ("3010", "mpeg_v24", None, every, own_v24),
            ("3015", "mpeg_v1", None, every, none),
            ("3020", "mpeg_v23", "absent", nothing, own_v23),
            ("3025", "mpeg_v23", {"no": "$missing", "album": {"name": None, "picUrl": ""}},
             dict(every, album=False, track=False, cover=False), own_v23),
            ("3030", "mpeg_v24", {"no": "3", "album": {"publishTime": "1059580800007",
                                                       "picUrl": "ftp://x/1.jpg"}},
             dict(every, track=False, year=False, cover=False), own_v24),
            ("3035", "mpeg_v23", {"album": "$missing"}, dict(nothing, track=True), own_v23),
        ]
        songs = [("歌%s" % c[0], c[0], "歌手", "1") for c in cases]
        self.make_catalogue(songs)
        self.set_scenario({"media_kind": {c[0]: c[1] for c in cases},
                           "details": {c[0]: c[2] for c in cases if c[2]}})

        self.assertDownloads(self.search("", "", "0", ""), songs, [True] * len(songs))

        for (song_id, kind, _, given, own), song in zip(cases, songs):
            with self.subTest(song=song_id, kind=kind):
                self.assertEqual(self.frames(song), expected_frames(song_id, own=own, **given))
                fields, shown = mutagen_fields(os.path.join(self.cwd, file_name(song)))
                self.assertEqual((fields["TIT2"], fields["TPE1"]), (song[0], "歌手"), shown)
                with open(os.path.join(self.cwd, file_name(song)), "rb") as f:
                    self.assertTrue(f.read().endswith(media_kind_parts(kind, song_id)[1]))

    def test_an_album_name_with_controls_and_a_back_cover_that_stays(self):
        song = ("歌", "3040", "歌手", "1")
        self.make_catalogue([song])
        back = b"\xff\xd8\xff\xe0" + b"back" * 500
        own_tag = fake_service._id3_tag([
            fake_service._id3_frame("APIC", b"\x00image/jpeg\x00\x04back\x00" + back),
            fake_service._id3_frame("APIC", b"\x00image/png\x00\x03\x00" + fake_service.OWN_COVER),
        ], 3)
        audio = media_kind_parts("mpeg", "3040")[1]
        self.set_scenario({
            "media": {"3040": {"body_b64": base64.b64encode(own_tag + audio).decode("ascii")}},
            "details": {"3040": {"album": {"name": "春\x01天\x7f\u0085了"}}}})

        self.search("", "", "1", "")

        frames = self.frames(song)
        self.assertEqual(frames["TALB"], "春天了")
        self.assertEqual(frames["APIC"], expected_frames("3040")["APIC"])
        self.assertCountEqual(self.pictures(song),
                              [("cover front", "", "image/png", str(len(cover_bytes(608)))),
                               ("cover back", "back", "image/jpeg", str(len(back)))])
        with open(os.path.join(self.cwd, file_name(song)), "rb") as f:
            self.assertIn(b"\x00image/jpeg\x00\x04back\x00" + back, f.read())

    def test_a_v24_tag_unsynchronised_as_a_whole_keeps_its_back_cover_whole(self):
        # The tag's header says every frame is unsynchronised; no frame says
        # so itself. The back cover is full of 0xFF bytes, each stored with a
        # zero after it.
        song = ("歌", "3050", "歌手", "1")
        self.make_catalogue([song])
        back = b"\xff\xd8\xff\xe0" + b"\xff\xe0\xff\x00" * 450
        stuffed = lambda data: data.replace(b"\xff", b"\xff\x00")
        frames = b"".join([
            fake_service._id3_frame("APIC", stuffed(b"\x00image/jpeg\x00\x04back\x00" + back), 4),
            fake_service._id3_frame("TPE2", stuffed(b"\x00Band\xff"), 4),
        ])
        own_tag = b"ID3\x04\x00\x80" + fake_service._syncsafe(len(frames)) + frames
        audio = media_kind_parts("mpeg", "3050")[1]
        self.set_scenario({
            "media": {"3050": {"body_b64": base64.b64encode(own_tag + audio).decode("ascii")}}})

        self.search("", "", "1", "")

        self.assertEqual(self.frames(song)["APIC"], expected_frames("3050")["APIC"])
        self.assertIn(("cover back", "back", "image/jpeg", str(len(back))), self.pictures(song))
        with open(os.path.join(self.cwd, file_name(song)), "rb") as f:
            saved = f.read()
        self.assertIn(b"\x00image/jpeg\x00\x04back\x00" + back, saved)
        fields, _ = mutagen_fields(os.path.join(self.cwd, file_name(song)))
        self.assertEqual(fields["TPE2"], "Band\xff")

    def test_an_album_published_before_1970_has_its_year(self):
        # publishTime counts milliseconds from 1970 either way; a time at 1900
        # or before is taken for a placeholder, and the answer's own year stays.
        cases = [("3055", -144748800000, "1965"),  # 1965-06-01 in China
                 ("3060", -2177481600001, "2003"),  # the last moment of 1900 in China
                 ("3065", -2177481600000, "1901")]
        songs = [("歌%s" % c[0], c[0], "歌手", "1") for c in cases]
        self.make_catalogue(songs)
        self.set_scenario({"media_kind": {"default": "mpeg_v23"},
                           "details": {c[0]: {"album": {"publishTime": c[1]}} for c in cases}})

        self.assertDownloads(self.search("", "", "0", ""), songs, [True] * len(songs))

        for (song_id, _, year), song in zip(cases, songs):
            with self.subTest(song=song_id):
                self.assertEqual(self.frames(song)["TDRC"], year)

    def test_a_song_that_is_no_mpeg_audio_is_saved_as_it_came(self):
        song = ("苹果", "3045", "歌手", "1")
        self.make_catalogue([song])
        self.set_scenario({"media_kind": {"3045": "m4a"}})
        result = self.search("", "", "1", "")
        self.assertEqual(self.said(result), listing([song]) + SELECTION_PROMPT
                         + DOWNLOADED.format("苹果", "歌手") + PAUSED)
        with open(os.path.join(self.cwd, file_name(song)), "rb") as f:
            self.assertEqual(f.read(), b"".join(media_kind_parts("m4a", "3045")))

    def test_a_failing_detail_request_costs_no_song(self):
        # (how the detail request fails, the reason printed)
        cases = [({"status": 404}, "服务器返回 HTTP 404"), ("not_json", "服务器返回的歌曲信息不是JSON"),
                 ("refused", "服务器返回的歌曲信息状态码为-460"),
                 ("large", "回答过大（超过1048576字节）")]
        songs = [("甲", "4000", "歌手", "1"), ("乙", "4001", "歌手", "1")]
        self.make_catalogue(songs)
        own = {"TALB": "旧专辑", "TRCK": None, "TDRC": "2003"}
        for failure, reason in cases:
            with self.subTest(reason=reason):
                for name in os.listdir(self.cwd):
                    if name.endswith((".mp3", ".lrc")):
                        os.unlink(os.path.join(self.cwd, name))
                scenario = {"media_kind": {"default": "mpeg_v23"}, "lyrics": {"4000": "lyric"}}
                if isinstance(failure, dict):
                    scenario["faults"] = {detail_target(["4000", "4001"]): failure}
                else:
                    scenario["details"] = {"4001": failure}
                self.set_scenario(scenario)
                open(self._log_path(), "w").close()

                result = self.search("", "", "0", "")

                self.assertEqual(self.said(result), listing(songs) + SELECTION_PROMPT
                                 + DETAILS_FAILED.format(reason)
                                 + "".join(DOWNLOADED.format(s[0], s[2]) for s in songs)
                                 + ALL_DONE + PAUSED)
                self.assertEqual([r.target for r in self.requests() if "500y500" in r.target], [])
                for song in songs:
                    frames = self.frames(song)
                    self.assertEqual({k: frames[k] for k in own}, own)
                    self.assertIsNotNone(frames["APIC"])  # the answer's own cover
                fields, _ = mutagen_fields(os.path.join(self.cwd, file_name(songs[0])))
                self.assertEqual(fields["TIT2"], "甲")
                self.assertIn("USLT", fields)

    def test_a_failing_cover_costs_no_song_and_a_failed_song_prints_no_cover_line(self):
        # Albums 900 to 903: a web page, a picture over 2 MiB, a 404 (with a
        # lyric failure too), and a cover that fails for a song that fails.
        songs = [("网页", "4500", "歌手", "1"), ("太大", "4505", "歌手", "1"),
                 ("没有", "4510", "歌手", "1"), ("失败", "4515", "歌手", "1"),
                 ("同专辑", "4501", "歌手", "1")]
        self.make_catalogue(songs)
        cover_404 = cover_request("4510")
        self.set_scenario({
            "media_kind": {"default": "mpeg_v23"},
            "covers": {"900": "web_page", "901": "large", "903": "web_page"},
            "faults": {cover_404[1] + cover_404[2]: {"status": 404},
                       lyric_target("4510"): {"status": 404},
                       MEDIA_HOST + media_path("4515"): {"status": 403}}})

        result = self.search("", "", "0", "")

        not_image = "服务器返回的封面不是JPEG或PNG图片"
        self.assertEqual(self.said(result), listing(songs) + SELECTION_PROMPT
                         + DOWNLOADED.format("网页", "歌手")
                         + COVER_FAILED.format("网页", "歌手", not_image)
                         + DOWNLOADED.format("太大", "歌手")
                         + COVER_FAILED.format("太大", "歌手", "回答过大（超过2097152字节）")
                         + DOWNLOADED.format("没有", "歌手")
                         + LYRIC_FAILED.format("没有", "歌手", "服务器返回 HTTP 404")
                         + COVER_FAILED.format("没有", "歌手", "服务器返回 HTTP 404")
                         + FAILED.format("失败", "歌手") + "服务器返回 HTTP 403\n"
                         + DOWNLOADED.format("同专辑", "歌手")
                         + COVER_FAILED.format("同专辑", "歌手", not_image)
                         + batch_end([songs[3]]) + PAUSED)
        # Album 900's cover, which failed, was asked for once for its two songs.
        self.assertEqual(len(self.requests(target=cover_request("4500")[2])), 1)
        for song in songs[:3] + songs[4:]:
            frames = self.frames(song)
            self.assertEqual(frames["TALB"], "专辑%d" % album_of(song[1]))
            self.assertEqual(frames["APIC"][0], "image/png")  # the answer's own
        self.assertFalse(os.path.exists(os.path.join(self.cwd, file_name(songs[3]))))
        self.assertEqual(len(self.requests(target=media_target("4515"))), 1)
