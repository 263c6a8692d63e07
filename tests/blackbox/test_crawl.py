"""The catalogue initialisation, driven through the menu against the fake
service: what is stored and printed, the requests made, faults that stay local,
and the program's processes under interruption."""

import base64
import collections
import os
import re
import resource
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time

import harness
from harness import (ART_TABLE, CATEGORIES, CHOICE_PROMPT, CONFIRM_PROMPT, DB_CREATED, DB_DELETED,
                     ENDED_BY_CTRL_C, FOUND, MAIN_BANNER, NOT_FOUND, SONG_TABLE, STORING,
                     WARNING_BANNER, BlackBoxTest, category_page, expected_crawl,
                     session_processes, skip_under_wine)

START = MAIN_BANNER + CHOICE_PROMPT
CONFIRMED = START + WARNING_BANNER + CONFIRM_PROMPT
INITIALISE = "1\nYES\n3\n"
COMPLETE = "数据库初始化完成：共存储{0}位歌手，{1}首歌曲\n"
INCOMPLETE = ("数据库初始化未完成：共存储{0}位歌手，{1}首歌曲，{2}个歌手分类抓取失败，"
              "{3}条记录存储失败！\n")
CATEGORY_FAILED = re.compile(r"歌手分类(\d+)抓取失败：(.+)\n")
RESTORED = "原有曲库已恢复：共{0}位歌手，{1}首歌曲\n"


def tables(test):
    return [name for (name,) in test.query(
        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]


def closing_line(artists, songs, failed_categories=0, lost=0):
    if failed_categories == 0 and lost == 0:
        return COMPLETE.format(artists, songs)
    return INCOMPLETE.format(artists, songs, failed_categories, lost)

UA_LIST = [
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.6) Gecko/20091201 Firefox/3.5.6",
    "Mozilla/5.0 (Windows NT 6.2) AppleWebKit/535.11 (KHTML, like Gecko) Chrome/17.0.963.12 "
    "Safari/535.11",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0; SLCC2; Media Center "
    "PC 6.0; InfoPath.3; MS-RTC LM 8; Zune 4.7)",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0; SLCC2; Media Center "
    "PC 6.0; InfoPath.3; MS-RTC LM 8; Zune 4.7",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0; SLCC2; .NET CLR "
    "2.0.50727; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; Zune 4.0; "
    "InfoPath.3; MS-RTC LM 8; .NET4.0C; .NET4.0E)",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0; .NET CLR 3.5.30729; "
    ".NET CLR 3.0.30729; .NET CLR 2.0.50727; Media Center PC 6.0)",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Win64; x64; Trident/5.0; .NET CLR "
    "3.5.30729; .NET CLR 3.0.30729; .NET CLR 2.0.50727; Media Center PC 6.0)",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Win64; x64; Trident/5.0; .NET CLR "
    "2.0.50727; SLCC2; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; Zune 4.0; "
    "Tablet PC 2.0; InfoPath.3; .NET4.0C; .NET4.0E)",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Win64; x64; Trident/5.0",
]


def artist(name, art_id, *songs):
    return {"name": name, "id": art_id,
            "songs": [{"name": song, "id": "%s%02d" % (art_id, i)} for i, song in enumerate(songs)]}


def catalogue(artists_per_category=2, songs_per_artist=2):
    """A catalogue over all fifteen categories. Category 1001 holds the awkward
    names and more than ten artists, so both entry shapes of the real page
    occur; ids keep their leading zeros as text."""
    categories = {"1001": [
        artist("周杰伦", "06452", "晴天", "七里香 (Live)"),
        artist("Simon & Garfunkel's", "0100", "Tom & Jerry's \"Song\"", "<li>not a tag</li>"),
        artist("  林俊杰\u00a0", "3684", "  空格  ", "100% 纯"),
        artist("无歌的歌手", "0000"),
    ] + [artist("歌手%d" % i, "9%03d" % i, "歌%d" % i) for i in range(10)]}
    for number in CATEGORIES[1:]:
        categories[str(number)] = [
            artist("歌手%d-%d" % (number, a), "%d%d" % (number, a),
                   *["歌%d-%d-%d" % (number, a, s) for s in range(songs_per_artist)])
            for a in range(artists_per_category)]
    return {"categories": categories}


# Wine's DeleteFile says yes before the file is unlinked, and says nothing when
# the unlinking fails; Windows itself reports such a failure.
WINE_DELETES_BLINDLY = ("wine reports a file that cannot be unlinked (a read-only mount, a file "
                        "mounted in place) as deleted")


def online_processors():
    return max(1, os.sysconf("SC_NPROCESSORS_ONLN"))


class CrawlTest(BlackBoxTest):
    def expected(self, scenario, cut=None):
        """Per category: the (artists, songs) a crawl stores; `cut` maps a
        category to the number of artists and songs its failing task keeps."""
        per_category = {}
        for number in CATEGORIES:
            artists, songs = expected_crawl(scenario, number)
            if cut and number in cut:
                kept_artists, kept_songs = cut[number]
                artists, songs = artists[:kept_artists], songs[:kept_songs]
            per_category[number] = (artists, songs)
        return per_category

    def assertCrawled(self, out, per_category, before=CONFIRMED + DB_CREATED, failed=None):
        """The transcript: one whole storing line per stored song, each
        category's lines in crawl order, one line for each failed category
        after its storing lines, the closing line with the counts, the banner;
        the catalogue: exactly the expected rows, each category's rows in crawl
        order, ids as text. `failed` maps each category whose task fails to a
        text its reason holds."""
        failed = failed or {}
        stored = [sum(len(rows[i]) for rows in per_category.values()) for i in (0, 1)]
        closing = closing_line(*stored, len(failed))
        self.assertTrue(out.startswith(before), out[:2000])
        self.assertTrue(out.endswith(closing + START), out[-2000:])
        lines = out[len(before):len(out) - len(closing + START)].splitlines(keepends=True)
        reasons = {}
        for at, line in enumerate(lines):
            match = CATEGORY_FAILED.fullmatch(line)
            if match:
                self.assertNotIn(int(match[1]), reasons, "one line per failed category")
                reasons[int(match[1])] = (at, match[2])
        self.assertEqual(set(reasons), set(failed))
        for number, (_, reason) in reasons.items():
            self.assertIn(failed[number], reason, number)
        lines = [line for line in lines if not CATEGORY_FAILED.fullmatch(line)]
        expected_lines = {number: [STORING.format(s[0], s[2]) for s in songs]
                          for number, (_, songs) in per_category.items()}
        self.assertEqual(collections.Counter(lines),
                         collections.Counter(sum(expected_lines.values(), [])))

        artists = self.query("SELECT art_name, art_id, typeof(art_id) FROM art_id ORDER BY id")
        songs = self.query("SELECT song_name, song_id, song_art_name, song_art_id, "
                           "typeof(song_id) || typeof(song_art_id) FROM song_id ORDER BY id")
        self.assertTrue(all(row[-1] == "text" for row in artists))
        self.assertTrue(all(row[-1] == "texttext" for row in songs))
        artists = [row[:-1] for row in artists]
        songs = [row[:-1] for row in songs]
        self.assertEqual(collections.Counter(artists), collections.Counter(
            sum((a for a, _ in per_category.values()), [])))
        self.assertEqual(collections.Counter(songs), collections.Counter(
            sum((s for _, s in per_category.values()), [])))
        for number, (category_artists, category_songs) in per_category.items():
            ids = {art_id for _, art_id in category_artists}
            self.assertEqual([a for a in artists if a[1] in ids], category_artists, number)
            self.assertEqual([s for s in songs if s[3] in ids], category_songs, number)
            self.assertEqual([line for line in lines if line in expected_lines[number]],
                             expected_lines[number], number)
        # A category's failure is told when it happens: after what it stored.
        full = out[len(before):].splitlines(keepends=True)
        for number, (at, _) in reasons.items():
            for line in expected_lines[number]:
                self.assertLess(full.index(line), at, number)


class Initialisation(CrawlTest):
    def test_a_confirmed_initialisation_stores_the_listed_catalogue(self):
        scenario = catalogue()
        self.set_scenario(scenario)
        result = self.run_quavelin(INITIALISE)
        self.assertEqual(result.rc, 0)
        self.assertEqual(result.err, "")
        self.assertNoLeftovers(result)
        self.assertCrawled(result.out, self.expected(scenario))

    def test_a_second_initialisation_replaces_the_catalogue(self):
        scenario = catalogue()
        self.set_scenario(scenario)
        result = self.run_quavelin(INITIALISE)
        self.assertEqual(result.rc, 0)
        self.assertCrawled(result.out, self.expected(scenario))
        result = self.run_quavelin(INITIALISE)
        self.assertCrawled(result.out, self.expected(scenario),
                           before=CONFIRMED + DB_DELETED + DB_CREATED)

    def test_requests_carry_one_user_agent_per_worker(self):
        scenario = catalogue()
        self.set_scenario(scenario)
        self.run_quavelin(INITIALISE)
        category_of = {}  # request target -> category number
        for number in CATEGORIES:
            category_of["/discover/artist/cat?id=%d" % number] = number
            for a in scenario["categories"][str(number)]:
                category_of["/artist?id=" + a["id"]] = number
        agents = collections.defaultdict(set)  # category -> User-Agent values
        requests = self.requests()
        for request in requests:
            self.assertIn(request.target, category_of)
            self.assertEqual(request.header_values("User-Agent"), [request.header("User-Agent")])
            self.assertIn(request.header("User-Agent"), UA_LIST)
            agents[category_of[request.target]].add(request.header("User-Agent"))
        # A task runs in one worker, and a worker keeps its choice.
        for number in CATEGORIES:
            self.assertEqual(len(agents[number]), 1, number)
        self.assertLessEqual(len(set.union(*agents.values())), online_processors())
        self.assertEqual(collections.Counter(r.target for r in requests),
                         collections.Counter(category_of.keys()))
        # The pages set cookies; none is ever sent back.
        self.assertEqual([r for r in requests if r.header("Cookie") is not None], [])

    def test_faults_stay_within_their_task(self):
        scenario = catalogue(artists_per_category=3)
        categories = scenario["categories"]

        def artist_page_of(number, index):
            return "/artist?id=" + categories[str(number)][index]["id"]

        # A category page whose second entry has no link at all.
        page = category_page(categories["2002"], "2002")
        second = page.rfind("<li", 0, page.find('href="%s"' % artist_page_of(2002, 1)))
        page = page[:second] + '<li class="sml"><span>无链接的歌手</span></li>\n' + page[second:]
        not_utf8 = ('<html><body><ul class="f-hide"><li><a href="/song?id=1">caf\xe9</a></li>'
                    '</ul></body></html>').encode("latin-1")
        scenario["pages"] = {
            artist_page_of(2001, 1): {"body_b64": base64.b64encode(not_utf8).decode()},
            "/discover/artist/cat?id=2002": {"body": page},
        }
        stalled = artist_page_of(7001, 1)
        scenario["faults"] = {
            "/discover/artist/cat?id=1002": {"status": 500},
            "/discover/artist/cat?id=6001": {"redirect_chain": 1, "code": 301},
            artist_page_of(6001, 1): {"redirect_loop": True},
            stalled: {"stall": 120},
        }
        self.set_scenario(scenario)

        began = time.monotonic()
        result = self.run_quavelin(INITIALISE, timeout=200)
        elapsed = time.monotonic() - began

        # A failing artist page keeps that artist's row, the songs before it
        # and nothing after it in its category.
        first_artist_only = (2, 2)
        self.assertCrawled(result.out, self.expected(scenario, cut={
            1002: (0, 0), 2001: first_artist_only, 2002: (1, 2), 6001: first_artist_only,
            7001: first_artist_only}), failed={
                1002: "500",
                2001: "歌手%s的页面：页面不是有效的UTF-8" % categories["2001"][1]["id"],
                2002: "歌手条目缺少名称或链接",
                6001: "歌手%s的页面：" % categories["6001"][1]["id"],
                7001: "歌手%s的页面：" % categories["7001"][1]["id"]})
        self.assertEqual(result.rc, 0)
        self.assertEqual(result.err, "")
        self.assertNoLeftovers(result)
        # The stalled page was given up after the time-out, without a retry;
        # the failing one after three tries.
        self.assertEqual(len(self.requests(target=stalled)), 1)
        self.assertEqual(len(self.requests(target="/discover/artist/cat?id=1002")), 3)
        self.assertGreaterEqual(elapsed, 30)
        self.assertLess(elapsed, 100)
        # The redirected category page was fetched from its new place with the
        # same User-Agent.
        hops = [r for r in self.requests() if r.target == "/discover/artist/cat?id=6001"
                or r.target.startswith("/_chain?")]
        self.assertEqual(len(hops), 2)
        self.assertEqual(hops[0].header("User-Agent"), hops[1].header("User-Agent"))

    def test_random_bytes_as_catalogue_are_replaced(self):
        with open(os.path.join(self.cwd, "163.db"), "wb") as f:
            f.write(os.urandom(8192))
        scenario = catalogue()
        self.set_scenario(scenario)
        result = self.run_quavelin(INITIALISE)
        self.assertEqual(result.rc, 0)
        self.assertCrawled(result.out, self.expected(scenario),
                           before=CONFIRMED + DB_DELETED + DB_CREATED)

    def test_a_category_page_and_an_artist_page_that_fail(self):
        scenario = catalogue(artists_per_category=3)
        failing_artist = scenario["categories"]["4001"][1]["id"]
        scenario["faults"] = {"/discover/artist/cat?id=1003": {"status": 503},
                              "/artist?id=" + failing_artist: {"status": 404}}
        self.set_scenario(scenario)
        result = self.run_quavelin(INITIALISE)
        self.assertEqual(result.rc, 0)
        self.assertEqual(result.err, "")
        # The failing artist is stored, its songs and the artists after it not.
        self.assertCrawled(
            result.out, self.expected(scenario, cut={1003: (0, 0), 4001: (2, 2)}),
            failed={1003: "服务器返回 HTTP 503",
                    4001: "歌手%s的页面：服务器返回 HTTP 404" % failing_artist})
        # The rest of the category was not asked for.
        after = scenario["categories"]["4001"][2]["id"]
        self.assertEqual(self.requests(target="/artist?id=" + after), [])
        # The busy page was asked for three times, 1 s and then 3 s apart;
        # the missing one once.
        busy = [r.time for r in self.requests(target="/discover/artist/cat?id=1003")]
        self.assertEqual(len(busy), 3)
        for gap, wait in zip((busy[1] - busy[0], busy[2] - busy[1]), (1, 3)):
            self.assertTrue(wait - 0.05 <= gap < wait + 1, busy)
        self.assertEqual(len(self.requests(target="/artist?id=" + failing_artist)), 1)

    def test_a_page_that_is_busy_or_lost_once_is_fetched_again(self):
        scenario = catalogue()
        lost_artist = scenario["categories"]["2003"][1]["id"]
        scenario["faults"] = {"/discover/artist/cat?id=1003": {"status": 503, "times": 1},
                              "/discover/artist/cat?id=7002": {"status": 429, "times": 1,
                                                               "retry_after": 2},
                              "/artist?id=" + lost_artist: {"reset": True, "times": 1}}
        self.set_scenario(scenario)
        result = self.run_quavelin(INITIALISE)
        self.assertEqual(result.rc, 0)
        self.assertEqual(result.err, "")
        self.assertCrawled(result.out, self.expected(scenario))
        for target in scenario["faults"]:
            self.assertEqual(len(self.requests(target=target)), 2, target)

    def test_a_verification_page_in_place_of_a_category_fails_that_category(self):
        # Read as a list, the page would be an empty category, and the crawl
        # would say it was complete.
        scenario = catalogue()
        scenario["pages"] = {"/discover/artist/cat?id=1001": {
            "body": harness.fake_service.verification_page()}}
        self.set_scenario(scenario)
        result = self.run_quavelin(INITIALISE)
        self.assertEqual(result.rc, 0)
        self.assertEqual(result.err, "")
        self.assertIn("歌手分类1001抓取失败：页面中没有歌手列表\n", result.out)
        self.assertCrawled(result.out, self.expected(scenario, cut={1001: (0, 0)}),
                           failed={1001: "页面中没有歌手列表"})
        first = scenario["categories"]["1001"][0]["id"]
        self.assertEqual(self.requests(target="/artist?id=" + first), [])

    def test_a_request_that_fails_before_connecting_costs_only_its_category(self):
        # The first artist page of the first category sends the program to a
        # host that does not exist; such a failure once broke every later
        # request of the worker that met it.
        scenario = catalogue()
        first = scenario["categories"]["1001"][0]["id"]
        scenario["faults"] = {"/artist?id=" + first: {
            "redirect": "https://nowhere.invalid/artist?id=" + first}}
        self.set_scenario(scenario)
        result = self.run_quavelin(INITIALISE)
        self.assertEqual(result.rc, 0)
        self.assertEqual(result.err, "")
        self.assertCrawled(result.out, self.expected(scenario, cut={1001: (1, 0)}),
                           failed={1001: "歌手%s的页面：无法解析主机名 nowhere.invalid" % first})

    def test_a_certificate_not_trusted_for_the_host_fails_every_category(self):
        # The category pages send the program on to a host whose certificate
        # no trust store holds (self-signed, or issued by a CA that the
        # server does not send and no store holds), or one whose trusted
        # certificate names another host.
        for host, reason in (("untrusted.test:8443", "服务器证书不可信（自签名证书）"),
                             ("unknown-ca.test:8444", "服务器证书不可信（颁发者未知）"),
                             ("wrong-name.test", "服务器证书不可信（证书不属于 wrong-name.test）")):
            with self.subTest(host=host):
                open(self._log_path(), "w").close()
                scenario = catalogue()
                scenario["faults"] = {
                    "/discover/artist/cat?id=%d" % number: {
                        "redirect": "https://%s/discover/artist/cat?id=%d" % (host, number)}
                    for number in CATEGORIES}
                self.set_scenario(scenario)
                for name in os.listdir(self.cwd):
                    os.remove(os.path.join(self.cwd, name))
                result = self.run_quavelin(INITIALISE)
                self.assertEqual(result.rc, 0)
                self.assertEqual(result.err, "")
                self.assertCrawled(
                    result.out,
                    self.expected(scenario, cut={number: (0, 0) for number in CATEGORIES}),
                    failed={number: reason for number in CATEGORIES})
                self.assertIn(INCOMPLETE.format(0, 0, 15, 0), result.out)
                # Nothing was asked of that host, and each category page
                # that led there once: a certificate is not tried again.
                self.assertEqual([r for r in self.requests() if r.host.startswith(host)], [])
                self.assertEqual(collections.Counter(r.target for r in self.requests()),
                                 collections.Counter("/discover/artist/cat?id=%d" % number
                                                     for number in CATEGORIES))

    def test_every_failure_of_a_category_is_said_in_chinese(self):
        # One fault per category, each said in the program's own words with
        # the host, the status or the bytes that help; the other categories
        # are crawled.
        cases = {
            1001: ({"redirect": "https://nowhere.invalid/x"}, "无法解析主机名 nowhere.invalid"),
            1002: ({"redirect": "https://127.0.0.1:1/x"}, "无法连接服务器 127.0.0.1（连接被拒绝）"),
            1003: ({"reset": True}, "连接被服务器重置"),
            2001: ({"status": 404}, "服务器返回 HTTP 404"),
            2002: ({"status": 503}, "服务器返回 HTTP 503"),
            2003: ({"redirect_loop": True}, "重定向次数过多"),
            6001: ({"redirect": "https://untrusted.test:8443/x"}, "服务器证书不可信（自签名证书）"),
            6002: ({"redirect": "ftp://%s/x" % harness.SERVICE_HOST}, "拒绝重定向到 ftp 地址"),
            # A category page comes chunked, without a length.
            6003: ({"truncate": 1000}, "数据不完整（收到1000字节后连接中断）"),
        }
        scenario = catalogue()
        scenario["faults"] = {"/discover/artist/cat?id=%d" % number: fault
                              for number, (fault, _) in cases.items()}
        self.set_scenario(scenario)
        result = self.run_quavelin(INITIALISE)
        self.assertEqual(result.rc, 0)
        self.assertEqual(result.err, "")
        self.assertCrawled(result.out,
                           self.expected(scenario, cut={number: (0, 0) for number in cases}),
                           failed={number: words for number, (_, words) in cases.items()})
        said = {int(match[1]): match[2] for match in CATEGORY_FAILED.finditer(result.out)}
        self.assertEqual(said, {number: words for number, (_, words) in cases.items()})

    @skip_under_wine(WINE_DELETES_BLINDLY)
    def test_a_catalogue_that_cannot_be_deleted_keeps_the_rows_in_its_log(self):
        # The old catalogue is set aside inside its own file, so a file that
        # cannot be unlinked is rebuilt all the same; a rebuild that stores
        # nothing gives back every old row, those in the log too.
        # 50 committed rows and the tables themselves only in the write-ahead
        # log: a copy taken while the writer still has the catalogue open.
        old = [("旧歌%d" % i, "50%02d" % i, "旧歌手", "5000") for i in range(50)]
        scratch = tempfile.mkdtemp(prefix="quavelin-wal-")
        self.addCleanup(shutil.rmtree, scratch)
        db = sqlite3.connect(os.path.join(scratch, "163.db"))
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("PRAGMA wal_autocheckpoint=0")
        db.execute(ART_TABLE)
        db.execute(SONG_TABLE)
        db.execute("INSERT INTO art_id(art_name, art_id) VALUES ('旧歌手', '5000')")
        db.executemany("INSERT INTO song_id(song_name, song_id, song_art_name, song_art_id)"
                       " VALUES (?, ?, ?, ?)", old)
        db.commit()
        for name in ("163.db", "163.db-wal"):
            shutil.copy(os.path.join(scratch, name), self.cwd)
        db.close()
        with open(os.path.join(self.cwd, "163.db"), "rb") as f:
            self.assertNotIn(b"CREATE TABLE", f.read())
        # Mounted in place, the file cannot be unlinked (EBUSY).
        catalogue_path = os.path.join(self.cwd, "163.db")
        subprocess.run(["mount", "--bind", catalogue_path, catalogue_path], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", catalogue_path], check=False)

        for stored in (False, True):
            with self.subTest(stored=stored):
                scenario = catalogue()
                if not stored:
                    scenario["faults"] = {
                        "/discover/artist/cat?id=%d" % number: {"status": 404}
                        for number in CATEGORIES}
                self.set_scenario(scenario)
                result = self.run_quavelin(INITIALISE)
                self.assertEqual(result.rc, 0)
                self.assertEqual(result.err, "")
                self.assertTrue(result.out.startswith(CONFIRMED + DB_DELETED + DB_CREATED),
                                result.out[:2000])
                if not stored:
                    self.assertTrue(result.out.endswith(
                        INCOMPLETE.format(0, 0, 15, 0) + RESTORED.format(1, 50) + START))
                    self.assertEqual(self.query(
                        "SELECT song_name, song_id, song_art_name, song_art_id FROM song_id "
                        "ORDER BY id"), old)
                    self.assertEqual(self.query("SELECT art_name, art_id FROM art_id"),
                                     [("旧歌手", "5000")])
                    continue
                self.assertCrawled(result.out, self.expected(scenario),
                                   before=CONFIRMED + DB_DELETED + DB_CREATED)
                self.assertEqual(self.query("SELECT count(*) FROM song_id WHERE song_art_id = "
                                            "'5000'"), [(0,)])
                self.assertEqual(tables(self), ["art_id", "song_id", "sqlite_sequence"])

    @skip_under_wine("a limit on open descriptors is a POSIX resource limit, and wine "
                     "itself needs more than six to start")
    def test_a_crawl_that_cannot_start_its_workers_returns_to_the_menu(self):
        # Six descriptors: enough for the catalogue (file, log and index) and
        # a worker's channel, not for the rest of a worker's start. (With fewer, the
        # catalogue cannot be created either, and a sanitizer build then finds
        # no descriptor for its own checks.)
        def few_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (6, 6))

        self.set_scenario(catalogue())
        result = subprocess.run([self.binary], input=b"1\nYES\n3\n", cwd=self.cwd,
                                env=harness._program_env(self.cwd), capture_output=True,
                                preexec_fn=few_files, start_new_session=True, timeout=60)
        out = result.stdout.decode("utf-8")
        closing = INCOMPLETE.format(0, 0, 15, 0) + START
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertTrue(out.startswith(CONFIRMED + DB_CREATED), out)
        self.assertTrue(out.endswith(closing), out)
        failures = out[len(CONFIRMED + DB_CREATED):-len(closing)].splitlines()
        self.assertEqual([CATEGORY_FAILED.fullmatch(line + "\n")[1] for line in failures],
                         [str(number) for number in CATEGORIES])
        for line in failures:
            self.assertRegex(line, "：无法创建(任务队列|工作进程)：打开的文件过多$")
        self.assertEqual(self.requests(), [])
        self.assertEqual(self.query("SELECT count(*) FROM song_id"), [(0,)])


class OldCatalogue(CrawlTest):
    """A rebuild that stores no song gives the old catalogue back; one that
    stores a song replaces it; one cut short is finished at the next start."""

    OLD_SONGS = [("旧歌%d" % i, "80%02d" % i, "旧歌手", "8000") for i in range(20)]
    OLD_ARTISTS = [("旧歌手", "8000"), ("无歌的旧歌手", "8001")]

    def setUp(self):
        super().setUp()
        self.make_catalogue(self.OLD_SONGS, self.OLD_ARTISTS)

    def assertOldCatalogue(self):
        self.assertEqual(self.query("SELECT song_name, song_id, song_art_name, song_art_id "
                                    "FROM song_id ORDER BY id"), self.OLD_SONGS)
        self.assertEqual(self.query("SELECT art_name, art_id FROM art_id ORDER BY id"),
                         self.OLD_ARTISTS)
        self.assertEqual(tables(self), ["art_id", "song_id", "sqlite_sequence"])
        self.assertEqual(self.query("PRAGMA integrity_check"), [("ok",)])

    def assertOnlyTheCatalogue(self):
        self.assertEqual(os.listdir(self.cwd), ["163.db"])

    def test_every_category_failing_gives_the_old_catalogue_back(self):
        scenario = catalogue()
        scenario["faults"] = {"/discover/artist/cat?id=%d" % number: {"status": 404}
                              for number in CATEGORIES}
        self.set_scenario(scenario)
        result = self.run_quavelin(INITIALISE)
        self.assertEqual(result.rc, 0)
        self.assertEqual(result.err, "")
        self.assertTrue(result.out.startswith(CONFIRMED + DB_DELETED + DB_CREATED))
        self.assertTrue(result.out.endswith(
            INCOMPLETE.format(0, 0, 15, 0) + RESTORED.format(2, 20) + START), result.out)
        self.assertOnlyTheCatalogue()
        self.assertOldCatalogue()

    def test_one_category_crawled_replaces_the_old_catalogue(self):
        scenario = catalogue()
        scenario["faults"] = {"/discover/artist/cat?id=%d" % number: {"status": 404}
                              for number in CATEGORIES[1:]}
        self.set_scenario(scenario)
        result = self.run_quavelin(INITIALISE)
        self.assertEqual(result.rc, 0)
        self.assertEqual(result.err, "")
        self.assertNotIn(RESTORED.split("{")[0], result.out)
        self.assertOnlyTheCatalogue()
        self.assertCrawled(
            result.out, self.expected(scenario, cut={n: (0, 0) for n in CATEGORIES[1:]}),
            before=CONFIRMED + DB_DELETED + DB_CREATED,
            failed={number: "服务器返回 HTTP 404" for number in CATEGORIES[1:]})
        self.assertEqual(tables(self), ["art_id", "song_id", "sqlite_sequence"])

    def interrupted_before_any_song(self, end):
        """A crawl whose category pages send nothing, ended by `end`; every
        process of it gone."""
        scenario = catalogue()
        scenario["faults"] = {"/discover/artist/cat?id=%d" % number: {"stall": 60}
                              for number in CATEGORIES}
        self.set_scenario(scenario)
        previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        try:
            proc = self.start_quavelin(stdout=subprocess.DEVNULL)
        finally:
            signal.signal(signal.SIGINT, previous)
        proc.stdin.write(b"1\nYES\n")
        proc.stdin.flush()
        self.wait_for_request(target="/discover/artist/cat?id=1001")
        # Meanwhile another instance sees the new, empty catalogue, whole.
        search = self.run_quavelin("2\n\n\n\n3\n")
        self.assertIn(NOT_FOUND, search.out)
        workers = workers_of(proc.pid)
        end(proc)
        proc.wait(timeout=10)
        deadline = time.monotonic() + 5
        while any(alive(pid) for pid in workers) and time.monotonic() < deadline:
            time.sleep(0.05)

    def test_ctrl_c_before_any_song_then_a_new_start_gives_the_old_catalogue_back(self):
        self.interrupted_before_any_song(lambda proc: os.killpg(proc.pid, signal.SIGINT))
        result = self.run_quavelin("3\n")
        self.assertEqual(result.out, RESTORED.format(2, 20) + START)
        self.assertOnlyTheCatalogue()
        self.assertOldCatalogue()

    def test_sigkill_before_any_song_then_a_new_start_gives_the_old_catalogue_back(self):
        self.interrupted_before_any_song(lambda proc: proc.kill())
        result = self.run_quavelin("3\n")
        self.assertEqual(result.out, RESTORED.format(2, 20) + START)
        self.assertOnlyTheCatalogue()
        self.assertOldCatalogue()

    def test_sigkill_after_some_songs_then_a_new_start_removes_the_old_catalogue(self):
        scenario, proc = Interruption.start_crawl(self, stdout=subprocess.DEVNULL)
        Interruption.wait_for_artist_pages(self, 10)
        workers = workers_of(proc.pid)
        proc.kill()
        proc.wait()
        deadline = time.monotonic() + 5
        while any(alive(pid) for pid in workers) and time.monotonic() < deadline:
            time.sleep(0.05)
        result = self.run_quavelin("3\n")
        self.assertEqual(result.out, START)
        self.assertOnlyTheCatalogue()
        self.assertEqual(tables(self), ["art_id", "song_id", "sqlite_sequence"])
        Interruption.assertSoundPartialCatalogue(self, scenario)
        self.assertEqual(self.query("SELECT count(*) FROM song_id WHERE song_art_id = '8000'"),
                         [(0,)])


def workers_of(pid):
    """The live processes of the program's session but its main one: its
    workers (wine starts a Windows program's children as orphans, in its
    parent's session all the same)."""
    return [worker for worker in session_processes(pid) if worker != pid]


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Interruption(CrawlTest):
    """A crawl cut off, or shared with a second instance of the program."""

    def start_crawl(self, **streams):
        scenario = catalogue(artists_per_category=6, songs_per_artist=10)
        self.set_scenario(scenario)
        # A shell at a terminal starts the program with Ctrl-C not ignored,
        # whatever this test process inherited (a background job ignores it).
        previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        try:
            proc = self.start_quavelin(**streams)
        finally:
            signal.signal(signal.SIGINT, previous)
        proc.stdin.write(b"1\nYES\n")
        proc.stdin.flush()
        return scenario, proc

    def wait_for_artist_pages(self, count, timeout=60):
        deadline = time.monotonic() + timeout
        while len([r for r in self.requests() if r.target.startswith("/artist?")]) < count:
            self.assertLess(time.monotonic(), deadline, "the crawl did not get going")
            time.sleep(0.05)

    def assertSoundPartialCatalogue(self, scenario):
        self.assertEqual(self.query("PRAGMA integrity_check"), [("ok",)])
        listed = set()
        for number in CATEGORIES:
            artists, songs = expected_crawl(scenario, number)
            listed.update(artists, songs)
        artists = self.query("SELECT art_name, art_id FROM art_id")
        songs = self.query("SELECT song_name, song_id, song_art_name, song_art_id FROM song_id")
        self.assertTrue(songs, "nothing was stored before the interruption")
        self.assertLessEqual(set(artists) | set(songs), listed)
        # An artist is stored before its songs.
        self.assertLessEqual({(s[2], s[3]) for s in songs}, set(artists))

    def test_ctrl_c_ends_every_process_at_once(self):
        scenario, proc = self.start_crawl(stdout=subprocess.DEVNULL)
        self.wait_for_artist_pages(10)
        workers = workers_of(proc.pid)
        self.assertTrue(workers)
        os.killpg(proc.pid, signal.SIGINT)  # what the terminal does on Ctrl-C
        self.assertEqual(proc.wait(timeout=5), ENDED_BY_CTRL_C)
        deadline = time.monotonic() + 1
        while any(alive(pid) for pid in workers) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual([pid for pid in workers if alive(pid)], [])
        self.assertSoundPartialCatalogue(scenario)

    def test_workers_end_when_the_main_process_is_killed(self):
        scenario, proc = self.start_crawl(stdout=subprocess.DEVNULL)
        self.wait_for_artist_pages(10)
        workers = workers_of(proc.pid)
        self.assertTrue(workers)
        proc.kill()
        proc.wait()
        deadline = time.monotonic() + 5
        while any(alive(pid) for pid in workers) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual([pid for pid in workers if alive(pid)], [])
        self.assertSoundPartialCatalogue(scenario)

    def test_a_search_beside_a_crawl(self):
        transcript = tempfile.TemporaryFile()
        self.addCleanup(transcript.close)
        scenario, proc = self.start_crawl(stdout=transcript)
        proc.stdin.write(b"3\n")
        proc.stdin.close()
        self.wait_for_artist_pages(1)  # the tables are there
        searches = []
        while proc.poll() is None:
            # Every song listed, then no selection.
            searches.append(self.run_quavelin("2\n\n\n\n\n3\n3\n3\n"))
        self.assertEqual(proc.wait(), 0)
        self.assertTrue(searches)
        for search in searches:
            self.assertEqual(search.rc, 0)
            self.assertEqual(search.err, "")
            # The catalogue was read each time, whatever the crawl was writing.
            self.assertTrue(FOUND.split("{0}")[0] in search.out or NOT_FOUND in search.out,
                            search.out[-1000:])
        transcript.seek(0)
        self.assertCrawled(transcript.read().decode("utf-8"), self.expected(scenario))
        self.assertEqual(self.query("SELECT name FROM sqlite_master WHERE name = 'temp'"), [])
        self.assertEqual(self.query("PRAGMA integrity_check"), [("ok",)])
