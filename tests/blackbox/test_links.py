"""A link of the service pasted into the search dialogue: the songs it names
(a song, an album, a playlist, an artist's albums) are read from the service,
listed, chosen and downloaded as the catalogue's matches are; the other text
narrows them; every failure says what it met. No catalogue is needed."""

import os

import test_download_details
from harness import (ALL_DONE, CANCELLED, DOWNLOAD_UA, DOWNLOADED, MEDIA_HOST, NOT_FOUND,
                     SELECTION_PROMPT, SERVICE_HOST, detail_target, fake_service, lyric_target,
                     media_target, shown)
from test_download_details import expected_frames
from test_search import PAUSED, SearchTest, listing

LINKED = "链接：{0}《{1}》\n"
ARTIST_LINKED = "链接：歌手《{0}》的全部专辑\n"
READ_FAILED = "{0}读取失败：{1}\n"
ALBUM_FAILED = "专辑《{0}》读取失败：{1}\n"
UNRECOGNISED = "无法识别的链接：{0}\n"
VERIFY = "服务器要求验证，请稍后再试"
LOGIN = "需要登录才能查看"
TOO_FREQUENT = "请求过于频繁，请稍后再试"

HOST = SERVICE_HOST
Y_HOST = "y." + SERVICE_HOST


def rows(ids, songs=None):
    """The list rows of these song ids as the fake service names them:
    (song name, id, artists joined with "/")."""
    return [(fake_service.song_names(i, songs)[0], str(i), fake_service.listed_artists_of(i, songs))
            for i in ids]


def on_disk(row):
    """The row as its file is named: a "/" of two artists becomes "_"."""
    return (row[0], row[1], row[2].replace("/", "_"))


def downloaded(listed):
    return "".join(DOWNLOADED.format(shown(row[0]), shown(row[2])) for row in listed)


def album_ids(album_id):
    return [str(5 * album_id + k) for k in range(5)]


class LinkTest(SearchTest):
    frames = test_download_details.SongDetails.frames
    pictures = test_download_details.SongDetails.pictures

    def fresh_dir(self, name):
        cwd = os.path.join(self.cwd, name)
        os.mkdir(cwd)
        open(self._log_path(), "w").close()
        return cwd

    def targets(self, prefix, host=SERVICE_HOST):
        return [r.target for r in self.requests(host=host) if r.target.startswith(prefix)]

    def assertNothingWritten(self, cwd=None):
        cwd = cwd or self.cwd
        self.assertEqual([n for n in os.listdir(cwd) if not n.startswith("163.db")], [])
        self.assertNoTables(cwd)

    def assertNoTables(self, cwd=None):
        """163.db holds no table: no catalogue, no scratch table."""
        self.assertEqual(self.query("SELECT name FROM sqlite_master",
                                    path=os.path.join(cwd or self.cwd, "163.db")), [])


class Listing(LinkTest):
    def test_each_kind_listed_and_downloaded_with_the_details_its_answers_gave(self):
        playlist = ["1300", "1016", "1301", "1017"]
        self.set_scenario({
            "media_kind": {"default": "mpeg"},
            "playlists": {"77": {"name": "跑步", "songs": playlist},
                          "19723756": {"name": "飙升榜", "songs": ["1400", "1401"]}},
            "artist_albums": {"6452": {"name": "周杰伦", "albums": [203, 999]}}})
        # (link, its line, the songs it lists, the detail requests of its listing)
        cases = [
            ("https://%s/#/song?id=1015" % HOST, LINKED.format("歌曲", "歌曲1015"), ["1015"],
             [detail_target(["1015"])]),
            ("https://%s/album/203" % HOST, LINKED.format("专辑", "专辑203"), album_ids(203), []),
            ("https://%s/m/album?id=999" % Y_HOST, LINKED.format("专辑", "专辑999"),
             album_ids(999), []),
            ("%s/playlist?id=77&userid=5" % HOST, LINKED.format("歌单", "跑步"), playlist,
             [detail_target(playlist)]),
            ("https://%s/#/discover/toplist?id=19723756" % HOST, LINKED.format("歌单", "飙升榜"),
             ["1400", "1401"], [detail_target(["1400", "1401"])]),
            ("http://%s/artist/6452/" % HOST, ARTIST_LINKED.format("周杰伦"),
             album_ids(203) + album_ids(999), []),
        ]
        for link, line, ids, details in cases:
            with self.subTest(link=link):
                cwd = self.fresh_dir(str(len(os.listdir(self.cwd))))
                listed = rows(ids)
                result = self.search(link, "", "0", "", cwd=cwd)
                self.assertEqual(self.said(result), line + listing(listed) + SELECTION_PROMPT
                                 + downloaded(listed) + ALL_DONE + PAUSED)
                # The list's own answers gave the details: none asked for again.
                self.assertEqual(self.targets("/api/song/detail/"), details)
                for row in listed:
                    self.assertEqual(self.targets(lyric_target(row[1])), [lyric_target(row[1])])
                    self.assertEqual(len(self.requests(host=MEDIA_HOST)), len(listed))
                old_cwd, self.cwd = self.cwd, cwd
                try:
                    for row in listed:
                        self.assertEqual(self.frames(on_disk(row)), expected_frames(row[1]),
                                         row)
                finally:
                    self.cwd = old_cwd
                self.assertNoScratchTable(cwd)
        # Every request of a list is the service's, with the download's User-Agent.
        self.assertEqual({tuple(r.header_values("User-Agent")) for r in self.requests()},
                         {(DOWNLOAD_UA,)})

    def test_a_share_text_short_links_and_a_link_in_the_song_text(self):
        songs = {"186016": {"name": "晴天", "artists": ["周杰伦"]}}
        target = "https://%s/m/song?id=186016&uct2=U2FsdGVkX1&dlt=0846" % Y_HOST
        self.set_scenario({
            "songs": songs,
            "playlists": {"9": {"name": "歌单九", "songs": ["186016", "1015"]}},
            "short_links": {"zB8fS6x": target,
                            "Pl9": {"location": "https://%s/#/playlist?id=9" % HOST,
                                    "status": 301}}})
        song = LINKED.format("歌曲", "晴天") + listing(rows(["186016"], songs))
        playlist = LINKED.format("歌单", "歌单九") + listing(rows(["186016", "1015"], songs))
        # (artist text, song text, what is listed)
        cases = [
            ("分享周杰伦的单曲《晴天》: https://%s/m/song/186016 (来自@网易云音乐)" % Y_HOST, "",
             song),
            ("", "分享周杰伦的单曲《晴天》https://163cn.tv/zB8fS6x（来自@网易云音乐）", song),
            ("", "http://163CN.LINK/Pl9", playlist),
        ]
        for artist, title, listed in cases:
            with self.subTest(artist=artist, song=title):
                open(self._log_path(), "w").close()
                result = self.search(artist, title, "")
                self.assertEqual(self.said(result), listed + SELECTION_PROMPT + CANCELLED)
        # A short link is asked once, with the download's User-Agent, and its
        # redirect is not followed: the program asks for what it names itself.
        [short] = self.requests(host="163cn.link")
        self.assertEqual((short.scheme, short.target, short.header_values("User-Agent")),
                         ("https", "/Pl9", [DOWNLOAD_UA]))
        self.assertEqual(self.requests(host=Y_HOST), [])
        self.assertNoScratchTable()

    def test_the_other_text_narrows_the_list_by_the_searchs_like_rules(self):
        songs = {"500": {"name": "Hello World", "artists": ["Alpha"]},
                 "501": {"name": "say HELLO", "artists": ["beta", "Gamma"]},
                 "502": {"name": "100% Pure", "artists": ["Alpha"]},
                 "503": {"name": "ＨＥＬＬＯ", "artists": ["周杰伦"]},
                 "504": {"name": "Hallo", "artists": ["O'Brien"]}}
        ids = ["500", "501", "502", "503", "504"]
        self.set_scenario({"songs": songs, "playlists": {"5": {"name": "五首", "songs": ids}}})
        link = "https://%s/playlist?id=5" % HOST
        # (artist text, song text, the songs left)
        cases = [
            (link, "hello", ["500", "501"]),            # the song name, ASCII in either case
            (link, "H_llo", ["500", "501", "504"]),     # _ is any one character
            (link, "100%", ["502"]),
            (link, "ＨＥＬＬＯ", ["503"]),               # full-width only itself, nothing folded
            ("gamma", link, ["501"]),                   # the artist names, either of two
            ("O'", link, ["504"]),
            (link, "https://%s/song?id=1" % HOST, ids),  # a text with a link narrows nothing
            (link, "", ids),
        ]
        for artist, title, left in cases:
            with self.subTest(artist=artist, song=title):
                result = self.search(artist, title, "")
                self.assertEqual(self.said(result), LINKED.format("歌单", "五首")
                                 + listing(rows(left, songs)) + SELECTION_PROMPT + CANCELLED)
        result = self.search("", link, "")
        self.assertEqual(self.said(result), LINKED.format("歌单", "五首") + listing(rows(ids, songs))
                         + SELECTION_PROMPT + CANCELLED)
        result = self.search(link, "zjl")
        self.assertEqual(self.said(result), LINKED.format("歌单", "五首") + NOT_FOUND + PAUSED)
        self.assertNoScratchTable()

    def test_a_link_needs_no_catalogue_and_lists_none_of_it(self):
        link = "https://%s/song/1015" % HOST
        result = self.search(link, "", "1", "")
        listed = rows(["1015"])
        self.assertEqual(self.said(result), LINKED.format("歌曲", "歌曲1015") + listing(listed)
                         + SELECTION_PROMPT + downloaded(listed) + PAUSED)
        # 163.db is made as for any search, and holds nothing.
        self.assertNoTables()
        # With a catalogue, the link's songs are listed, not the catalogue's.
        cwd = self.fresh_dir("with_catalogue")
        self.make_catalogue([("歌曲1015", "1015", "别人", "1"), ("晴天", "11", "周杰伦", "6452")],
                            path=os.path.join(cwd, "163.db"))
        result = self.search(link, "", "", cwd=cwd)
        self.assertEqual(self.said(result), LINKED.format("歌曲", "歌曲1015") + listing(listed)
                         + SELECTION_PROMPT + CANCELLED)
        self.assertNoScratchTable(cwd)


class Failures(LinkTest):
    def test_each_failure_says_what_it_met_and_writes_nothing(self):
        big = fake_service.LARGE_ANSWER
        self.assertGreater(big, 8 << 20)
        scenario = {
            "albums": {"40": {"code": -460}, "41": {"code": -462}, "42": {"code": 404},
                       "43": "not_json", "44": "missing", "45": "large", "46": {"code": 7}},
            "playlists": {"50": {"code": 301}, "51": {"kind": "missing"},
                          "52": {"name": "六十首", "count": 60, "first": 8000}},
            "artist_albums": {"60": {"code": 20001}, "61": {"kind": "missing"},
                              "62": {"name": "两页", "count": 101,
                                     "pages": {"100": {"code": -460}}}},
            "details": {"8055": "not_json", "186016": "refused", "5": "absent"},
            "short_links": {"other": "https://%s/user/home?id=1" % HOST,
                            "app": "orpheus://song/186016"},
            "faults": {fake_service.album_target(47): {"status": 404}},
        }
        self.set_scenario(scenario)
        song_link = "https://%s/song?id=186016" % HOST
        album = "https://%s/album?id=" % HOST
        playlist = "https://%s/playlist?id=" % HOST
        artist = "https://%s/artist?id=" % HOST
        # (link, what is said before the pause)
        cases = [
            ("https://%s/user/home?id=1" % HOST, UNRECOGNISED.format(
                "https://%s/user/home?id=1" % HOST)),
            ("看 %s/song?id=x1 吧" % HOST, UNRECOGNISED.format("%s/song?id=x1" % HOST)),
            ("https://163cn.tv/other", UNRECOGNISED.format("https://163cn.tv/other")),
            ("https://163cn.tv/app", UNRECOGNISED.format("https://163cn.tv/app")),
            ("https://163cn.tv/none", READ_FAILED.format("短链接", "服务器返回 HTTP 404")),
            (song_link, READ_FAILED.format("歌曲信息", VERIFY)),
            # A song the service does not know is no failure: it lists nothing.
            ("https://%s/song/5" % HOST, NOT_FOUND),
            (album + "40", READ_FAILED.format("专辑", VERIFY)),
            (album + "41", READ_FAILED.format("专辑", VERIFY)),
            (album + "42", READ_FAILED.format("专辑", "服务器返回的专辑状态码为404")),
            (album + "46", READ_FAILED.format("专辑", "服务器返回的专辑状态码为7")),
            (album + "43", READ_FAILED.format("专辑", "服务器返回的专辑不是JSON")),
            (album + "44", READ_FAILED.format("专辑", "服务器返回的专辑格式无法识别")),
            (album + "45", READ_FAILED.format("专辑", "回答过大（超过8388608字节）")),
            (album + "47", READ_FAILED.format("专辑", "服务器返回 HTTP 404")),
            (playlist + "50", READ_FAILED.format("歌单", LOGIN)),
            (playlist + "51", READ_FAILED.format("歌单", "服务器返回的歌单格式无法识别")),
            (playlist + "53", READ_FAILED.format("歌单", "服务器返回的歌单状态码为404")),
            (playlist + "52", LINKED.format("歌单", "六十首")
             + READ_FAILED.format("歌曲信息", "服务器返回的歌曲信息不是JSON")),
            (artist + "60", READ_FAILED.format("歌手", LOGIN)),
            (artist + "61", READ_FAILED.format("歌手", "服务器返回的歌手格式无法识别")),
            (artist + "62", ARTIST_LINKED.format("两页") + READ_FAILED.format("歌手", VERIFY)),
        ]
        for link, said in cases:
            with self.subTest(link=link):
                cwd = self.fresh_dir(str(len(os.listdir(self.cwd))))
                result = self.search(link, "", cwd=cwd)
                self.assertEqual(self.said(result), said + PAUSED)
                self.assertNothingWritten(cwd)
        # The second page of the artist's albums was asked for, and no album.
        self.assertEqual(self.targets("/api/"), [fake_service.artist_albums_target(62, 0),
                                                 fake_service.artist_albums_target(62, 100)])

    def test_an_artist_with_a_repeated_song_and_a_failing_album(self):
        self.set_scenario({
            "media_kind": {"default": "mpeg"},
            "artist_albums": {"6452": {"name": "周\x07杰伦", "albums": [300, 301, 302, 303]}},
            "albums": {"300": {"songs": ["1500", "1501", "1502"]}, "301": {"code": -460},
                       "302": {"songs": ["1501", "1600"]},
                       "303": {"kind": "old", "songs": ["1601", "1500"]}}})
        listed = rows(["1500", "1501", "1502", "1600", "1601"])

        result = self.search("https://%s/#/artist?id=6452" % HOST, "", "0", "")

        self.assertEqual(self.said(result), ARTIST_LINKED.format("周_杰伦")
                         + ALBUM_FAILED.format("专辑301", VERIFY) + listing(listed)
                         + SELECTION_PROMPT + downloaded(listed) + ALL_DONE + PAUSED)
        # The albums are asked for once the artist's page has come, several at
        # once: they reach the service in any order.
        asked = [t for t in self.targets("/api/") if t.startswith(("/api/artist/", "/api/v1/"))]
        self.assertEqual(asked[:1], [fake_service.artist_albums_target(6452, 0)])
        self.assertCountEqual(asked[1:],
                              [fake_service.album_target(a) for a in (300, 301, 302, 303)])
        # The song both albums hold is the first album's.
        self.assertEqual(self.frames(on_disk(listed[1])), expected_frames("1501"))
        self.assertEqual(self.frames(on_disk(listed[3]))["TALB"], "专辑302")
        self.assertEqual(self.frames(on_disk(listed[4]))["TALB"], "专辑303")

    def test_an_artists_albums_come_in_pages_while_more_follow(self):
        self.set_scenario({"artist_albums": {"7": {"name": "多产", "count": 101,
                                                   "first": 30000}}})
        result = self.search("https://%s/artist?id=7" % HOST, "", "")
        listed = rows([i for a in range(30000, 30101) for i in album_ids(a)])
        self.assertEqual(self.said(result), ARTIST_LINKED.format("多产") + listing(listed)
                         + SELECTION_PROMPT + CANCELLED)
        self.assertEqual(self.targets("/api/artist/"), [fake_service.artist_albums_target(7, 0),
                                                        fake_service.artist_albums_target(7, 100)])
        self.assertCountEqual(self.targets("/api/v1/album/"),
                              [fake_service.album_target(a) for a in range(30000, 30101)])


class Playlists(LinkTest):
    def test_names_come_in_chunks_of_50_and_no_song_is_asked_for_twice(self):
        ids = [str(5000 + n) for n in range(120)]
        self.set_scenario({"media_kind": {"default": "mpeg"},
                           "playlists": {"120": {"name": "一百二十首", "songs": ids},
                                         "30": {"name": "访客", "count": 30, "first": 6000,
                                                "kind": "tracks_only"}}})
        listed = rows(ids)

        result = self.search("", "https://%s/m/playlist/120" % Y_HOST, "0", "")

        self.assertEqual(self.said(result), LINKED.format("歌单", "一百二十首") + listing(listed)
                         + SELECTION_PROMPT + downloaded(listed) + ALL_DONE + PAUSED)
        self.assertCountEqual(self.targets("/api/song/detail/"),
                              [detail_target(ids[:50]), detail_target(ids[50:100]),
                               detail_target(ids[100:])])
        self.assertCountEqual(self.targets("/api/song/lyric"), [lyric_target(i) for i in ids])
        self.assertCountEqual(self.targets("/song/media/"), [media_target(i) for i in ids])
        covers = [r.target for r in self.requests() if "param=500y500" in r.target]
        self.assertEqual(len(covers), len(ids) // 5)
        self.assertEqual(self.frames(on_disk(listed[117])), expected_frames(ids[117]))

        # Without trackIds, the songs of "tracks": a visitor's first ten.
        result = self.search("https://%s/playlist?id=30" % HOST, "", "")
        self.assertEqual(self.said(result), LINKED.format("歌单", "访客")
                         + listing(rows([str(6000 + n) for n in range(10)]))
                         + SELECTION_PROMPT + CANCELLED)


class TooFrequent(LinkTest):
    def test_a_too_frequent_answer_clears_on_its_second_try(self):
        # An HTTP 405, a JSON code 406 and a lyric answer's code 405, each
        # once, asking for a second's wait.
        self.set_scenario({
            "media_kind": {"default": "mpeg"}, "lyrics": {"default": "lyric"},
            "playlists": {"3": {"name": "三首", "songs": ["1015", "1016", "1017"]}},
            "faults": {fake_service.playlist_target(3): {"status": 405, "retry_after": 1,
                                                         "times": 1},
                       detail_target(["1015", "1016", "1017"]): {
                           "json_code": 406, "retry_after": 1, "times": 1},
                       lyric_target("1016"): {"json_code": 405, "retry_after": 1, "times": 1}}})
        listed = rows(["1015", "1016", "1017"])

        result = self.search("https://%s/playlist/3" % HOST, "", "0", "")

        self.assertEqual(self.said(result), LINKED.format("歌单", "三首") + listing(listed)
                         + SELECTION_PROMPT + downloaded(listed) + ALL_DONE + PAUSED)
        for target in (fake_service.playlist_target(3), detail_target(["1015", "1016", "1017"]),
                       lyric_target("1016")):
            with self.subTest(target=target):
                first, second = self.requests(target=target)
                self.assertGreaterEqual(second.time - first.time, 0.9)
        self.assertTrue(os.path.exists(os.path.join(self.cwd, "歌曲1016-歌手0_合唱3.lrc")))

    def test_after_the_last_try_the_reason_is_that_requests_came_too_often(self):
        self.set_scenario({"faults": {fake_service.album_target(8): {"json_code": 405,
                                                                     "retry_after": 1}}})
        result = self.search("https://%s/album/8" % HOST, "", "")
        self.assertEqual(self.said(result), READ_FAILED.format("专辑", TOO_FREQUENT) + PAUSED)
        self.assertEqual(len(self.requests(target=fake_service.album_target(8))), 3)
