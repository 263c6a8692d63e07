"""The fake service keeps its promises: pages that libxml2 reads as the real
ones, and the faults and routes that the other tests rely on.

Runs inside tests/sandbox/run-in-sandbox.sh (it needs the service and the
sandbox's CA): run-in-sandbox.sh python3 -m unittest -v test_fake_service
"""

import ctypes
import email.utils
import http.client
import json
import os
import socket
import ssl
import time
import unittest

import fake_service as fs

SERVICE_HOST = os.environ.get("SERVICE_HOST", "music.163.com")
MEDIA_HOST = os.environ.get("MEDIA_HOST", fs.MEDIA_HOST_DEFAULT)
PICTURE_HOST = os.environ.get("PICTURE_HOST", fs.PICTURE_HOST_DEFAULT)
STATE = os.environ.get("FAKE_SERVICE_DIR", "")

# Names that an HTML page must carry intact: markup characters, entities
# spelled out, quotes, white space at the ends, non-Latin text.
TRICKY_NAMES = ["周杰伦", "A&B 'x' \"y\" <z>", " 前后空格 ", "&amp;", "x\ty", "Beyoncé"]


class LibXml:
    """Just enough of libxml2 to read a page the way the crawl does."""

    class _Object(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("nodesetval", ctypes.c_void_p),
                    ("boolval", ctypes.c_int), ("floatval", ctypes.c_double),
                    ("stringval", ctypes.c_char_p)]

    def __init__(self):
        lib = ctypes.CDLL("libxml2.so.2")
        lib.htmlReadMemory.restype = ctypes.c_void_p
        lib.htmlReadMemory.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                       ctypes.c_char_p, ctypes.c_int]
        lib.xmlXPathNewContext.restype = ctypes.c_void_p
        lib.xmlXPathNewContext.argtypes = [ctypes.c_void_p]
        lib.xmlXPathEvalExpression.restype = ctypes.POINTER(self._Object)
        lib.xmlXPathEvalExpression.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        lib.xmlXPathFreeObject.argtypes = [ctypes.POINTER(self._Object)]
        lib.xmlXPathFreeContext.argtypes = [ctypes.c_void_p]
        lib.xmlFreeDoc.argtypes = [ctypes.c_void_p]
        self.lib = lib

    def _eval(self, ctx, expr):
        obj = self.lib.xmlXPathEvalExpression(expr.encode(), ctx)
        try:
            value = obj.contents
            return value.floatval if value.type == 3 else value.stringval.decode("utf-8")
        finally:
            self.lib.xmlXPathFreeObject(obj)

    def scrape(self, page, entries, name, link):
        """(first name node, first link node) of every entry, as strings."""
        data = page.encode("utf-8")
        recover, noerror, nowarning, nonet = 1, 32, 64, 2048
        doc = self.lib.htmlReadMemory(data, len(data), None, b"UTF-8",
                                      recover | noerror | nowarning | nonet)
        ctx = self.lib.xmlXPathNewContext(doc)
        try:
            rows = []
            for k in range(1, int(self._eval(ctx, "count(%s)" % entries)) + 1):
                entry = "(%s)[%d]" % (entries, k)
                rows.append((self._eval(ctx, "string((%s%s)[1])" % (entry, name)),
                             self._eval(ctx, "string((%s%s)[1])" % (entry, link))))
            return rows
        finally:
            self.lib.xmlXPathFreeContext(ctx)
            self.lib.xmlFreeDoc(doc)


class PageShapes(unittest.TestCase):
    xml = LibXml()

    def artists(self, page):
        return self.xml.scrape(page, '//*[@id="m-artist-box"]/li', "//a[1]/text()",
                               "//a[1]/@href")

    def songs(self, page):
        return self.xml.scrape(page, '//ul[@class="f-hide"]/li', "/a/text()", "/a/@href")

    def test_category_page_yields_every_artist_exactly(self):
        # Both entry styles: the image link first (no text), and the name link alone.
        # As on the real page, the name link has a space before its path, and
        # the first ten entries have a cover link without it.
        artists = [{"name": n, "id": str(i)} for i, n in enumerate(TRICKY_NAMES * 3)]
        self.assertEqual(self.artists(fs.category_page(artists)),
                         [(a["name"], ("/artist?id=" if i < 10 else " /artist?id=") + a["id"])
                          for i, a in enumerate(artists)])
        names = self.xml.scrape(fs.category_page(artists), '//*[@id="m-artist-box"]/li',
                                '//a[contains(@class, "nm")]/text()',
                                '//a[contains(@class, "nm")]/@href')
        self.assertEqual(names, [(a["name"], " /artist?id=" + a["id"]) for a in artists])

    def test_browser_query_is_what_a_browser_sends_for_a_link(self):
        for value, sent in ((" 6452", "6452"), ("\t 12 \x01", "12"), ("1\n2", "12"),
                            ("a b\"#'<>", "a%20b%22%23%27%3C%3E"), ("周", "%E5%91%A8"),
                            ("a&b=%20/?", "a&b=%20/?")):
            self.assertEqual(fs.browser_query(value), sent)

    def test_artist_page_yields_every_song_and_no_decoy(self):
        songs = [{"name": n, "id": str(100 + i)} for i, n in enumerate(TRICKY_NAMES)]
        self.assertEqual(self.songs(fs.artist_page(songs)),
                         [(s["name"], "/song?id=" + s["id"]) for s in songs])

    def test_unknown_pages_hold_no_entries(self):
        self.assertEqual(self.artists(fs.category_page(None)), [])
        self.assertEqual(self.songs(fs.artist_page(None)), [])

    def test_padded_pages_keep_their_entries_and_reach_the_size(self):
        artists = fs.generated_artists(1001, 100, 50)
        songs = fs.artist_songs(artists[0])
        cases = [(fs.category_page(artists), self.artists),
                 (fs.artist_page(songs), self.songs), (fs.artist_page(None), self.songs)]
        for page, scrape in cases:
            for size in (50000, 54321):
                with self.subTest(page=page[:0], size=size):
                    padded = fs.padded_page(page, size)
                    self.assertEqual(len(padded), size)
                    self.assertEqual(scrape(padded.decode("utf-8")), scrape(page))
        self.assertEqual(len(artists), 100)
        self.assertEqual(len(songs), 50)

    def test_sized_body_slices_as_bytes_do(self):
        size = (1 << 20) * 2 + 77
        whole = bytes(fs.sized_body(size))
        self.assertEqual((len(whole), whole[:4]), (size, fs.MPEG_FRAME_HEADER))
        for first, stop in ((0, 10), (5, (1 << 20) + 9), (size - 3, size + 5)):
            self.assertEqual(bytes(fs.sized_body(size)[first:stop]), whole[first:stop])

    def test_expected_crawl_follows_the_links(self):
        scenario = {"categories": {"1001": [
            {"name": "甲", "id": "1", "songs": [{"name": "一", "id": "11"}]},
            {"name": "乙", "id": "2", "href": "/artist?id=2&x=/artist?id=", "songs": []}]}}
        self.assertEqual(fs.expected_crawl(scenario, 1001),
                         ([("甲", "1"), ("乙", "2&x=")], [("一", "11", "甲", "1")]))


@unittest.skipUnless(STATE, "needs the sandbox")
class Service(unittest.TestCase):
    def setUp(self):
        self.scenario({})
        open(os.path.join(STATE, "requests.jsonl"), "w").close()
        self.context = ssl.create_default_context(cafile=os.environ["SANDBOX_CA"])

    def scenario(self, scenario):
        with open(os.path.join(STATE, "scenario.json.tmp"), "w") as f:
            json.dump(scenario, f)
        os.replace(os.path.join(STATE, "scenario.json.tmp"), os.path.join(STATE, "scenario.json"))

    def get(self, target, scheme="https", host=None, timeout=10):
        host = host or SERVICE_HOST
        if scheme == "https":
            conn = http.client.HTTPSConnection(host, context=self.context, timeout=timeout)
        else:
            conn = http.client.HTTPConnection(host, timeout=timeout)
        conn.request("GET", target, headers={"X-Probe": "1", "Connection": "close"})
        response = conn.getresponse()
        try:
            body = response.read()
        except http.client.IncompleteRead as e:
            body = e.partial
        conn.close()
        return response, body

    def follow(self, target, scheme="https", limit=20):
        """GET and follow redirects; returns (final response, body, hops)."""
        hops = 0
        host = None
        while True:
            response, body = self.get(target, scheme, host)
            if response.status not in (301, 302, 303, 307, 308) or hops == limit:
                return response, body, hops
            hops += 1
            scheme, rest = response.getheader("Location").split("://", 1)
            host, _, path = rest.partition("/")
            target = "/" + path

    def logged(self):
        with open(os.path.join(STATE, "requests.jsonl")) as log:
            return [json.loads(line) for line in log]

    def test_requests_are_logged_with_headers_in_order_and_their_time(self):
        before = time.monotonic()
        self.get("/_t/echo?q=1")
        after = time.monotonic()
        [record] = self.logged()
        self.assertEqual((record["scheme"], record["host"], record["target"]),
                         ("https", SERVICE_HOST, "/_t/echo?q=1"))
        # One clock, read as it is on both sides: the service read it between
        # the test's two readings.
        self.assertTrue(before <= record["time"] <= after, (before, record, after))
        names = [name for name, _ in record["headers"]]
        self.assertLess(names.index("X-Probe"), names.index("Connection"))

    def test_media_link_redirects_to_the_media_host_and_serves_the_bytes(self):
        self.scenario({"media": {"9": {"body_b64": "AAEC"}}})
        for song_id, expected in (("123", fs.media_bytes("123")), ("9", b"\0\1\2")):
            response, body = self.get("/song/media/outer/url?id=%s.mp3" % song_id, "http")
            self.assertEqual(response.status, 302)
            self.assertEqual(response.getheader("Location"), fs.media_url(song_id, MEDIA_HOST))
            response, body = self.get(fs.media_path(song_id), "http", MEDIA_HOST)
            self.assertEqual((response.status, body), (200, expected))

    def test_generated_catalogue_with_padded_pages_and_sized_media(self):
        scenario = {"catalogue": {"categories": [1002], "artists": 3, "songs": 2},
                    "page_size": [50000, 50010], "media_size": {"default": 3 << 20, "100200002001": 5}}
        self.scenario(scenario)
        artists, songs = fs.expected_crawl(scenario, 1002)
        self.assertEqual(len(songs), 6)
        response, page = self.get("/discover/artist/cat?id=1002")
        self.assertTrue(50000 <= len(page) <= 50010)
        self.assertEqual(PageShapes.artists(PageShapes, page.decode()),
                         [(name, "/artist?id=" + art_id) for name, art_id in artists])
        response, page = self.get("/artist?id=" + artists[1][1])
        self.assertEqual(PageShapes.songs(PageShapes, page.decode()),
                         [(s[0], "/song?id=" + s[1]) for s in songs[2:4]])
        for song_id, size in (("100200002001", 5), ("100200003002", 3 << 20)):
            response, body, hops = self.follow(
                "/song/media/outer/url?id=%s.mp3" % song_id, "http")
            self.assertEqual((response.status, hops, body), (200, 1, bytes(fs.sized_body(size))))

    def test_pages_come_chunked_with_cookies_and_artists_by_the_exact_query(self):
        self.scenario({"categories": {"1001": [
            {"name": "甲", "id": "1", "style": "plain", "songs": [{"name": "一", "id": "11"}]}]}})
        response, page = self.get("/discover/artist/cat?id=1001")
        self.assertEqual(response.getheader("Transfer-Encoding"), "chunked")
        self.assertIsNone(response.getheader("Content-Length"))
        self.assertEqual(len([h for h in response.getheaders() if h[0] == "Set-Cookie"]), 3)
        self.assertEqual(PageShapes.artists(PageShapes, page.decode()), [("甲", " /artist?id=1")])
        for target, songs in (("/artist?id=1", [("一", "/song?id=11")]), ("/artist?id=%201", []),
                              ("/artist?id=1%20", []), ("/artist?id=01", [])):
            with self.subTest(target=target):
                response, page = self.get(target)
                self.assertEqual(response.getheader("Transfer-Encoding"), "chunked")
                self.assertEqual(PageShapes.songs(PageShapes, page.decode()), songs)

    def test_faults(self):
        target = "/artist?id=5"
        page = fs.artist_page([{"name": "歌", "id": "1"}], "歌手").encode()
        cases = [
            ({"status": 503}, 503, None, 0),
            ({"empty": True}, 200, b"", 0),
            ({"redirect_chain": 3, "code": 307}, 200, page, 3),
            ({"redirect_loop": True}, 302, None, 20),
            ({"redirect": "https://%s/_t/status?code=204" % SERVICE_HOST, "code": 308},
             204, b"", 1),
            ({"truncate": 10}, 200, page[:10], 0),
            ({"stall_after_bytes": [10, 0.2]}, 200, page, 0),
            ({"pace": [100, 0.01]}, 200, page, 0),
            ({"pace": [100, 0.01], "truncate": 250}, 200, page[:250], 0),
        ]
        for fault, status, body, hops in cases:
            with self.subTest(fault=fault):
                self.scenario({"categories": {"1": [{"name": "歌手", "id": "5",
                                                     "songs": [{"name": "歌", "id": "1"}]}]},
                               "faults": {target: fault}})
                response, got, taken = self.follow(target)
                self.assertEqual((response.status, taken), (status, hops))
                if body is not None:
                    self.assertEqual(got, body)

    def test_a_fault_with_times_meets_only_the_first_requests_since_the_scenario_was_written(self):
        scenario = {"faults": {"/_t/echo": {"status": 503, "times": 2, "retry_after": 7},
                               "/_t/bytes?n=3": {"status": 500, "times": 1}}}
        for _ in range(2):  # the same scenario written again counts afresh
            self.scenario(scenario)
            answers = [self.get("/_t/echo")[0] for _ in range(3)]
            self.assertEqual([a.status for a in answers], [503, 503, 200])
            self.assertEqual(answers[0].getheader("Retry-After"), "7")
            self.assertEqual([self.get("/_t/bytes?n=3")[0].status for _ in range(2)], [500, 200])

    def test_retry_after_as_a_date_counts_from_the_answers_date(self):
        self.scenario({"faults": {"/busy": {"status": 429, "retry_after_date": 5}}})
        response, _ = self.get("/busy")
        self.assertEqual(response.status, 429)
        wait = (email.utils.parsedate_to_datetime(response.getheader("Retry-After"))
                - email.utils.parsedate_to_datetime(response.getheader("Date")))
        self.assertIn(wait.total_seconds(), (4, 5))  # the clock may tick between the two

    def test_reset_sends_no_byte_of_an_answer(self):
        self.scenario({"faults": {"/gone": {"reset": True}}})
        with self.assertRaises(ConnectionResetError) as raised:
            self.get("/gone", "http")
        # Reset, not closed in order (which http.client reports as its subclass).
        self.assertNotIsInstance(raised.exception, http.client.RemoteDisconnected)
        # Python's ssl tells the two apart only in its message; the library
        # tests see libcurl's word for it.
        with self.assertRaises(http.client.RemoteDisconnected):
            self.get("/gone", "https")
        self.assertEqual([r["target"] for r in self.logged()], ["/gone", "/gone"])

    def test_stall_holds_one_answer_only(self):
        self.scenario({"faults": {"/slow": {"stall": 3}}})
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", 80)) as slow:
            slow.sendall(b"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n")
            response, _ = self.get("/_t/status?code=200", "http")
            self.assertEqual(response.status, 200)
            self.assertLess(time.monotonic() - started, 2)
            slow.settimeout(10)
            self.assertEqual(slow.recv(100), b"")  # closed without a word
        self.assertGreaterEqual(time.monotonic() - started, 2.9)

    def test_pace_spaces_the_body_out(self):
        song = fs.media_bytes("7")
        chunk = len(song) // 4 + 1  # four chunks, three pauses
        self.scenario({"faults": {fs.media_path("7"): {"pace": [chunk, 0.3]}}})
        started = time.monotonic()
        response, body = self.get(fs.media_path("7"), "http", MEDIA_HOST)
        self.assertEqual((response.status, body), (200, song))
        self.assertEqual(response.getheader("Content-Length"), str(len(song)))
        self.assertGreaterEqual(time.monotonic() - started, 0.9)

    def test_media_delay_and_rate_per_song_and_the_media_log(self):
        log = os.path.join(STATE, "media.jsonl")
        if os.path.exists(log):
            os.unlink(log)
        self.scenario({"media_delay": {"5": 0.4, "default": 0}, "media_size": {"default": 300000},
                       "media_rate": {"5": 200000}})
        started = time.monotonic()
        response, body, hops = self.follow("/song/media/outer/url?id=5.mp3", "http")
        self.assertEqual((response.status, len(body), hops), (200, 300000, 1))
        # Two delays of 0.4 s, and 1.5 s of body at 200 KB/s.
        self.assertGreaterEqual(time.monotonic() - started, 0.8 + 1.4)
        started = time.monotonic()
        response, body, _ = self.follow("/song/media/outer/url?id=6.mp3", "http")
        self.assertEqual((response.status, len(body)), (200, 300000))
        self.assertLess(time.monotonic() - started, 0.8)
        self.get("/_t/echo")
        with open(log) as f:
            records = sorted((json.loads(line) for line in f), key=lambda r: r["start"])
        self.assertEqual([(r["host"], r["song"]) for r in records],
                         [(SERVICE_HOST, "5"), (MEDIA_HOST, "5"),
                          (SERVICE_HOST, "6"), (MEDIA_HOST, "6")])
        for earlier, later in zip(records, records[1:]):
            self.assertLess(earlier["start"], earlier["end"])
            self.assertLessEqual(earlier["end"], later["start"])

    def test_details_of_many_songs_as_the_service_gives_them(self):
        self.scenario({"details": {"11": "absent", "12": {"no": "$missing",
                                                          "album": {"name": None}}}})
        ids = ["10", "11", "12", "14", "15", "0017"]
        response, body = self.get(fs.detail_target(ids))
        self.assertEqual(response.status, 200)
        answer = json.loads(body)
        self.assertEqual(answer["code"], 200)
        songs = answer["songs"]
        self.assertEqual([s["id"] for s in songs], [10, 12, 14, 15, 17])
        # Five songs in a row share an album, each with its own track number.
        self.assertEqual([s["album"]["id"] for s in songs], [2, 2, 2, 3, 3])
        self.assertEqual([s.get("no") for s in songs], [1, None, 5, 1, 3])
        self.assertIsNone(songs[1]["album"]["name"])
        self.assertEqual(songs[0]["album"]["picUrl"], songs[2]["album"]["picUrl"])
        self.assertTrue(songs[0]["album"]["picUrl"].startswith("https://%s/" % PICTURE_HOST))
        self.assertTrue(songs[3]["album"]["picUrl"].startswith("http://%s/" % PICTURE_HOST))
        self.assertIn("artists", songs[0])  # the noise fields are there
        # Album 3 came out in the first hour of a year in China: the old year in UTC.
        published, year = fs.publish_time(3)
        self.assertEqual(songs[3]["album"]["publishTime"], published)
        self.assertEqual(time.gmtime(published / 1000 + 8 * 3600).tm_year, year)
        self.assertEqual(time.gmtime(published / 1000).tm_year, year - 1)
        for refused in ("/api/song/detail/?id=10&ids=%5B10%5D", fs.detail_target(["1"] * 51),
                        "/api/song/detail/?id=1&ids=[1]", "/api/song/detail/?ids=%5B1%5D",
                        "/api/song/detail/?id=2&ids=%5B1,2%5D",
                        "/api/song/detail/?id=a&ids=%5Ba%5D"):
            with self.subTest(target=refused):
                response, body = self.get(refused)
                self.assertEqual(json.loads(body)["code"],
                                 200 if refused.endswith("=%5B10%5D") else 400)
        response, _ = self.get(fs.detail_target(["10"]), "http")
        self.assertEqual(response.status, 404)  # HTTPS only
        for kind, check in (("refused", lambda b: json.loads(b)["code"] == -460),
                            ("not_json", lambda b: b.startswith(b"<html>")),
                            ("large", lambda b: len(b) > 1 << 20)):
            self.scenario({"details": {"14": kind}})
            _, body = self.get(fs.detail_target(["10", "14"]))
            self.assertTrue(check(body), kind)

    def test_covers_on_the_picture_host_over_https_and_http(self):
        self.scenario({"covers": {"5": "web_page", "6": "large"}})
        for album, scheme, kind, head in ((2, "https", "png", b"\x89PNG\r\n\x1a\n"),
                                          (3, "http", "jpeg", b"\xff\xd8\xff"),
                                          (5, "https", "web_page", b"<html>"),
                                          (6, "http", "large", b"\xff\xd8\xff")):
            with self.subTest(album=album):
                self.assertEqual(fs.cover_kind(album) if album < 5 else kind, kind)
                target = fs.picture_path(album) + "?param=500y500"
                response, body = self.get(target, scheme, PICTURE_HOST)
                self.assertEqual(response.status, 200)
                self.assertEqual(body, fs.cover_bytes(album, kind))
                self.assertTrue(body.startswith(head))
        _, sized = self.get(fs.picture_path(2) + "?param=500y500", "https", PICTURE_HOST)
        _, original = self.get(fs.picture_path(2), "https", PICTURE_HOST)
        self.assertNotEqual(sized, original)
        self.assertEqual(len(fs.cover_bytes(6, "large")), 3 << 20)
        response, _ = self.get("/x/%d.jpg" % fs.picture_id(2), "https", PICTURE_HOST)
        self.assertEqual(response.status, 404)

    def test_albums_in_either_generation_of_field_names(self):
        self.scenario({"albums": {"40": {"name": "四十", "songs": ["7", "201"]},
                                  "41": "old", "42": "missing", "43": {"code": -462},
                                  "44": "large", "45": "not_json"},
                       "songs": {"7": {"name": "晴天", "artists": ["周杰伦", "方文山"]}}})
        answer = json.loads(self.get(fs.album_target(40))[1])
        self.assertEqual((answer["code"], answer["album"]["name"], answer["album"]["songs"]),
                         (200, "四十", []))
        self.assertEqual([(s["name"], s["id"], [a["name"] for a in s["ar"]], s["al"]["name"],
                           s["no"]) for s in answer["songs"]],
                         [("晴天", 7, ["周杰伦", "方文山"], "四十", 1),
                          ("歌曲201", 201, ["歌手5"], "四十", 2)])
        self.assertNotIn("publishTime", answer["songs"][0]["al"])
        self.assertEqual(answer["album"]["publishTime"], fs.publish_time(40)[0])
        for album in (41, fs.OLD_NAMES_ALBUM):
            with self.subTest(album=album):
                old = json.loads(self.get(fs.album_target(album))[1])
                self.assertNotIn("songs", old)
                songs = old["album"]["songs"]
                self.assertEqual([s["id"] for s in songs], [5 * album + k for k in range(5)])
                self.assertIn("artists", songs[0])
                self.assertEqual(songs[0]["album"]["name"], "专辑%d" % album)
        missing = json.loads(self.get(fs.album_target(42))[1])
        self.assertEqual((missing["code"], "songs" in missing, "songs" in missing["album"]),
                         (200, False, False))
        self.assertEqual(json.loads(self.get(fs.album_target(43))[1])["code"], -462)
        self.assertGreater(len(self.get(fs.album_target(44))[1]), 8 << 20)
        self.assertTrue(self.get(fs.album_target(45))[1].startswith(b"<html>"))
        for refused in ("/api/v1/album/40?x=1", "/api/v1/album/4a"):
            self.assertEqual(json.loads(self.get(refused)[1])["code"], 400, refused)
        self.assertEqual(self.get(fs.album_target(40), "http")[0].status, 404)

    def test_playlists_as_a_visitor_gets_them(self):
        self.scenario({"playlists": {"8": {"name": "跑步", "count": 25, "first": 500},
                                     "9": {"songs": [12, 11], "kind": "tracks_only"},
                                     "10": {"count": 3, "kind": "missing"}}})
        answer = json.loads(self.get(fs.playlist_target(8))[1])
        playlist = answer["playlist"]
        self.assertEqual((answer["code"], playlist["name"], playlist["trackCount"]),
                         (200, "跑步", 25))
        self.assertEqual([t["id"] for t in playlist["trackIds"]], list(range(500, 525)))
        self.assertEqual([t["id"] for t in playlist["tracks"]], list(range(500, 510)))
        self.assertEqual(len(answer["privileges"]), 10)
        self.assertEqual({a["name"] for t in playlist["tracks"] for a in t["ar"]} >=
                         {"歌手2", "歌手3", "合唱0"}, True)
        visitor = json.loads(self.get(fs.playlist_target(9))[1])["playlist"]
        self.assertNotIn("trackIds", visitor)
        self.assertEqual([t["id"] for t in visitor["tracks"]], [12, 11])
        bare = json.loads(self.get(fs.playlist_target(10))[1])["playlist"]
        self.assertEqual(("trackIds" in bare, "tracks" in bare), (False, False))
        self.assertEqual(json.loads(self.get(fs.playlist_target(11))[1])["code"], 404)
        for refused in ("/api/v6/playlist/detail?id=8", "/api/v6/playlist/detail?n=1000&id=8",
                        "/api/v6/playlist/detail?id=8&n=1000&x=1"):
            self.assertEqual(json.loads(self.get(refused)[1])["code"], 400, refused)

    def test_an_artists_albums_in_pages(self):
        self.scenario({"artist_albums": {"6452": {"name": "周杰伦", "count": 130, "first": 900,
                                                  "pages": {"100": {"code": 405}}},
                                         "7": {"albums": [3, 4]}}})
        first = json.loads(self.get(fs.artist_albums_target(6452))[1])
        self.assertEqual((first["code"], first["artist"]["name"], first["more"]),
                         (200, "周杰伦", True))
        self.assertEqual([a["id"] for a in first["hotAlbums"]], list(range(900, 1000)))
        self.assertEqual(first["hotAlbums"][0]["name"], "专辑900")
        self.assertEqual(json.loads(self.get(fs.artist_albums_target(6452, 100))[1])["code"], 405)
        last = json.loads(self.get("/api/artist/albums/7?offset=1&limit=100")[1])
        self.assertEqual(([a["id"] for a in last["hotAlbums"]], last["more"]), ([4], False))
        self.assertEqual(json.loads(self.get(fs.artist_albums_target(8))[1])["code"], 404)
        for refused in ("/api/artist/albums/7?offset=0", "/api/artist/albums/7?offset=0&limit=101",
                        "/api/artist/albums/7?offset=-1&limit=100"):
            self.assertEqual(json.loads(self.get(refused)[1])["code"], 400, refused)

    def test_short_links_redirect_and_the_certificate_covers_their_hosts(self):
        target = "https://y.%s/m/song?id=186016&uct2=abc&dlt=0846" % SERVICE_HOST
        self.scenario({"short_links": {"zB8fS6x": target,
                                       "perm": {"location": target, "status": 301}}})
        for host in fs.SHORT_LINK_HOSTS:
            for scheme in ("https", "http"):
                with self.subTest(host=host, scheme=scheme):
                    response, _ = self.get("/zB8fS6x", scheme, host)
                    self.assertEqual((response.status, response.getheader("Location")),
                                     (302, target))
            self.assertEqual(self.get("/perm", "https", host)[0].status, 301)
            self.assertEqual(self.get("/unknown", "https", host)[0].status, 404)
        self.assertEqual(self.get("/_t/echo", "https", "y." + SERVICE_HOST)[0].status, 200)

    def test_a_json_code_fault_with_its_wait(self):
        self.scenario({"faults": {fs.album_target(3): {"json_code": 405, "retry_after": 1,
                                                       "times": 1}}})
        response, body = self.get(fs.album_target(3))
        self.assertEqual((response.status, json.loads(body)["code"],
                          response.getheader("Retry-After")), (200, 405, "1"))
        self.assertEqual(json.loads(self.get(fs.album_target(3))[1])["code"], 200)

    def test_untrusted_and_wrong_name_certificates_are_refused(self):
        for host, port in (("untrusted.test", 8443), ("unknown-ca.test", 8444),
                           ("wrong-name.test", 443)):
            with self.subTest(host=host):
                conn = http.client.HTTPSConnection(host, port, context=self.context, timeout=10)
                with self.assertRaises(ssl.SSLCertVerificationError):
                    conn.request("GET", "/_t/echo")
                conn.close()


if __name__ == "__main__":
    unittest.main()
