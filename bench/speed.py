#!/usr/bin/env python3
"""How fast the program crawls and downloads, next to what the same work costs
plain curl on the same network. Run through bench/speed.sh, which starts it
inside tests/sandbox/run-in-sandbox.sh (the fake service on 443 and 80, the
test CA in $SANDBOX_CA).

    bench/speed.sh [PROGRAM] [--runs N] [--growth-base A] [--only PART,...]

PROGRAM defaults to build/quavelin. Parts, in order:
  crawl     the full crawl (15 categories x 100 artists x 50 songs, pages of
            50-54 KB): the program from "YES" to its banner, against the
            fetch-only floor (one curl per worker, a new TLS connection per page)
  delay     the same with 20 ms before every page answer
  growth    the program's crawl at 1x, 2x and 4x A artists per category
  all       "download all" of 50 songs of 2 MiB (MPEG audio, so each gets its
            tag, lyrics, and the details and cover of its album, 10 albums of
            5): the program from "0" to its summary line, against one curl
            fetching every link the program fetched (the detail link, 50
            lyric, 10 cover and 50 media links), then sync
  large     one song of 256 MiB: the same for selection "1", plus the program's
            peak RSS
  batch     "download all" of 50 songs of 4 MiB with 50 ms before each media
            answer (the redirect and the media host's) and 4 MiB/s per
            connection, covers of 60 KiB: the program against one curl
            fetching the same links one after another, and against aria2c -j3
            fetching them at most three at once (each then sync)
  links     the lists that pasted links name, with 50 ms before every answer:
            a playlist of 1,000 songs (21 requests: the playlist, then the
            names in 20 detail requests of 50) and an artist of 40 albums
            (41 requests: one page of albums, then each album), each from the
            song text to the selection prompt, against the wait alone at
            three requests at once (50 ms x (1 + ceil(20 / 3)) and
            50 ms x (1 + ceil(40 / 3))); then "download all" of the playlist
            (songs of 16 KiB, MPEG, with lyrics and covers, 50 ms before each
            lyric and media answer): the program's peak RSS and the most
            media transfers at once
  search    searches in a catalogue of 15 x 100 x 50 songs whose names are
            drawn from the CJK ideographs (and some Latin): from the song text
            to the list (or to "not found"), each the first search of a fresh
            process; a search the first pass answers, one that only the second
            pass answers (pinyin; traditional characters), and ones that find
            nothing in either pass; with --baseline PROGRAM (an earlier build)
            the same searches of that program beside them
The program's crawls run once each; the floors and downloads N times (median).
Each crawl also gives the program's CPU time (its workers' included), which
the machine's other load disturbs less than the wall time.
"""

import argparse
import json
import os
import select
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fake_service"))

import fake_service  # noqa: E402

SERVICE_HOST = os.environ.get("SERVICE_HOST", "music.163.com")
STATE = os.environ.get("FAKE_SERVICE_DIR", "")
CA = os.environ.get("SANDBOX_CA", "")

CATEGORIES = [1001, 1002, 1003, 2001, 2002, 2003, 6001, 6002, 6003,
              7001, 7002, 7003, 4001, 4002, 4003]
SONGS_PER_ARTIST = 50
PAGE_SIZE = [50000, 54000]
MiB = 1 << 20

CHOICE_PROMPT = "你想要做什么：".encode()
CONFIRM_PROMPT = "输入“YES”确认初始化（默认N）：".encode()
ARTIST_PROMPT = "请输入歌手：".encode()
SONG_PROMPT = "请输入歌曲：".encode()
SELECTION_PROMPT = "请输入要下载曲目的序号，全部下载输入“0”，无输入取消下载：".encode()
PAUSE_PROMPT = "请按任意键继续. . .".encode()
ALL_DONE = "全部曲目下载完成！".encode()
SONG_DONE = ".mp3下载完成！".encode()
SONG_FAILED = "下载失败".encode()
NOT_FOUND = "未找到相关曲目，请重试！".encode()
FOLDED = "未找到完全匹配的曲目，以下为繁简、全半角或拼音匹配的结果：".encode()


def note(text):
    print(text, file=sys.stderr, flush=True)


def set_scenario(scenario):
    import json
    tmp = os.path.join(STATE, "scenario.json.tmp")
    with open(tmp, "w") as f:
        json.dump(scenario, f, ensure_ascii=False)
    os.replace(tmp, os.path.join(STATE, "scenario.json"))
    open(os.path.join(STATE, "requests.jsonl"), "w").close()


def requests_served():
    with open(os.path.join(STATE, "requests.jsonl"), "rb") as f:
        return sum(1 for _ in f)


def service_cpu():
    """CPU seconds the fake service has used so far."""
    with open(os.path.join(STATE, "ready")) as f:
        pid = f.read().strip()
    with open("/proc/%s/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def workers():
    return max(1, os.sysconf("SC_NPROCESSORS_ONLN"))


class Program:
    """The program on pipes. Output is read in large pieces and only a short
    tail is kept between markers, so the crawl's storing lines cost little."""

    def __init__(self, path, cwd):
        self.cwd = cwd
        self.err = open(os.path.join(cwd, "..", os.path.basename(cwd) + ".stderr"), "wb")
        self.proc = subprocess.Popen([path], cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.err,
                                     start_new_session=True)
        self.out = self.proc.stdout.fileno()
        self.tail = b""
        self.kept = bytearray()
        self.recent = b""  # the last few KB read
        self.rusage = None

    def send(self, text):
        os.write(self.proc.stdin.fileno(), text.encode())

    def wait_for(self, markers, timeout, keep=False):
        """Reads until one of the markers appears; returns (marker, time it
        was read). With keep, everything read is added to self.kept."""
        if isinstance(markers, bytes):
            markers = [markers]
        longest = max(len(m) for m in markers)
        deadline = time.monotonic() + timeout
        while True:
            found = [(self.tail.find(m), m) for m in markers if m in self.tail]
            if found:
                at, marker = min(found)
                self.tail = self.tail[at + len(marker):]
                return marker, time.monotonic()
            self.tail = self.tail[-(longest - 1):] if longest > 1 else b""
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.out], [], [], left)[0]:
                raise RuntimeError("no %r within %d s" % (markers[0].decode(), timeout))
            piece = os.read(self.out, 1 << 20)
            if not piece:
                raise RuntimeError("the program ended before %r" % markers[0].decode())
            if keep:
                self.kept += piece
            self.recent = (self.recent + piece)[-8192:]
            self.tail += piece

    def to_song_prompt(self, artist):
        """Menu choice 2 and the artist text, up to the song prompt."""
        self.wait_for(CHOICE_PROMPT, 30)
        self.send("2\n")
        self.wait_for(ARTIST_PROMPT, 30)
        self.send(artist + "\n")
        self.wait_for(SONG_PROMPT, 30)

    def status(self, field):
        """A field of /proc/<pid>/status in MiB (VmHWM, VmRSS)."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
        return None

    def quit(self):
        self.send("3\n")
        while os.read(self.out, 1 << 20):
            pass
        _, status, self.rusage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.err.close()
        return self.proc.returncode

    def kill(self):
        if self.proc.returncode is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        self.err.close()


def fresh_dir(base, name):
    path = os.path.join(base, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def catalogue_counts(path):
    try:
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
            return (db.execute("SELECT count(*) FROM art_id").fetchone()[0],
                    db.execute("SELECT count(*) FROM song_id").fetchone()[0])
    except sqlite3.Error as e:
        return str(e)


def program_crawl(program, base, name, expect=None, timeout=3600):
    """Seconds from "YES" to the banner; checks the catalogue holds what the
    scenario lists. Returns (seconds, (artists, songs) stored, requests
    served, the crawl's closing line or "", the fake service's CPU seconds,
    the program's CPU seconds with its workers', from start to exit)."""
    cwd = fresh_dir(base, name)
    prog = Program(program, cwd)
    try:
        prog.wait_for(CHOICE_PROMPT, 30)
        prog.send("1\n")
        prog.wait_for(CONFIRM_PROMPT, 30)
        served_before = requests_served()
        cpu_before = service_cpu()
        prog.send("YES\n")
        started = time.monotonic()
        _, ended = prog.wait_for(CHOICE_PROMPT, timeout)
        seconds = ended - started
        cpu = service_cpu() - cpu_before
        closing = [line for line in prog.recent.decode("utf-8", "replace").splitlines()
                   if line.startswith("数据库初始化")]
    except BaseException:
        prog.kill()
        raise
    served = requests_served() - served_before
    prog.quit()
    counts = catalogue_counts(os.path.join(cwd, "163.db"))
    if expect is not None and counts != expect:
        note("  !! the catalogue holds %s (artists, songs); expected %s" % (counts, expect))
    shutil.rmtree(cwd, ignore_errors=True)
    program_cpu = prog.rusage.ru_utime + prog.rusage.ru_stime
    return seconds, counts, served, (closing or [""])[-1], cpu, program_cpu


def crawl_floor(base, artists_per_category, name):
    """The crawl's fetches alone: one curl per worker, categories dealt out
    in order, each category page then its artist pages, a new connection and
    a full TLS handshake per page, bodies thrown away."""
    cwd = fresh_dir(base, name)
    n = workers()
    procs = []
    pages = 0
    configs = []
    for w in range(n):
        lines = []
        for category in CATEGORIES[w::n]:
            urls = ["https://%s/discover/artist/cat?id=%d" % (SERVICE_HOST, category)]
            urls += ["https://%s/artist?id=%s" % (SERVICE_HOST, a["id"]) for a in
                     fake_service.generated_artists(category, artists_per_category, 0)]
            for url in urls:
                lines.append('url = "%s"\noutput = "/dev/null"\n' % url)
            pages += len(urls)
        config = os.path.join(cwd, "worker%d.curl" % w)
        with open(config, "w") as f:
            f.writelines(lines)
        configs.append(config)
    served_before = requests_served()
    cpu_before = service_cpu()
    started = time.monotonic()
    for config in configs:
        procs.append(subprocess.Popen(
            ["curl", "--silent", "--show-error", "--no-sessionid", "--cacert", CA,
             "-H", "Connection: close", "--write-out", "%{http_code}\\n", "--config", config],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE))
    outputs = [p.communicate() for p in procs]
    seconds = time.monotonic() - started
    codes = b"".join(out for out, _ in outputs).split()
    if len(codes) != pages or set(codes) != {b"200"} or any(p.returncode for p in procs):
        raise RuntimeError("the floor's curl fetched %d of %d pages well: %s" % (
            codes.count(b"200"), pages, b"".join(err for _, err in outputs)[:300]))
    shutil.rmtree(cwd, ignore_errors=True)
    return seconds, pages, requests_served() - served_before, service_cpu() - cpu_before


def crawl_scenario(artists, delay=0.0):
    scenario = {"catalogue": {"categories": CATEGORIES, "artists": artists,
                              "songs": SONGS_PER_ARTIST},
                "page_size": PAGE_SIZE}
    if delay:
        scenario["page_delay"] = delay
    return scenario


def median(values):
    return statistics.median(values)


def seconds_list(values):
    return ", ".join("%.2f" % v for v in values)


# ---------------------------------------------------------------------------
# Downloads

DOWNLOAD_ARTIST = "基准下载歌手"


def download_scenario(songs, size):
    # Ids from 880000: the fake service puts five songs in a row on one album.
    listed = [{"name": "基准歌曲%03d" % i, "id": "88%04d" % (i - 1)} for i in range(1, songs + 1)]
    return {"categories": {"1001": [{"name": DOWNLOAD_ARTIST, "id": "880000", "songs": listed}]},
            "media_size": {"default": size}, "lyrics": {"default": "lyric"}}, listed


def download_links(songs):
    """[(link, file name, whether it is a song's media)] of every link the
    program fetches for the songs, in the order it asks for them: the details
    (in one request), then each song's lyrics, its album's cover (the first
    time) and its media link (which redirects to the media host)."""
    ids = [song["id"] for song in songs]
    links = [("https://%s%s" % (SERVICE_HOST, fake_service.detail_target(ids)), "details.json",
              False)]
    covers = set()
    for song_id in ids:
        links.append(("https://%s/api/song/lyric?id=%s&lv=-1&kv=-1&tv=-1" % (SERVICE_HOST, song_id),
                      "%s.json" % song_id, False))
        album = fake_service.album_of(song_id)
        if album not in covers:
            covers.add(album)
            links.append((fake_service.picture_url(album) + "?param=500y500", "%d.jpg" % album,
                          False))
        links.append(("http://%s/song/media/outer/url?id=%s.mp3" % (SERVICE_HOST, song_id),
                      "%s.mp3" % song_id, True))
    return links


def audio_size(path):
    """The file's size without the ID3v2 tag at its front (the program's
    own): what must equal the size served."""
    with open(path, "rb") as f:
        head = f.read(10)
    tag = 0
    if head[:3] == b"ID3" and len(head) == 10:
        tag = 10 + sum(b << (7 * (3 - i)) for i, b in enumerate(head[6:10]))
    return os.path.getsize(path) - tag


def build_catalogue(program, cwd):
    """Crawls the small download catalogue with the program itself."""
    prog = Program(program, cwd)
    try:
        prog.wait_for(CHOICE_PROMPT, 30)
        prog.send("1\n")
        prog.wait_for(CONFIRM_PROMPT, 30)
        prog.send("YES\n")
        prog.wait_for(CHOICE_PROMPT, 600)
    except BaseException:
        prog.kill()
        raise
    prog.quit()


def remove_songs(cwd):
    for name in os.listdir(cwd):
        if name.endswith((".mp3", ".lrc")) or name.startswith(".song-"):
            os.unlink(os.path.join(cwd, name))


def program_download(program, cwd, selection, songs, size):
    """Seconds from the selection to the summary line (for "0") or to the
    song's own line; the program's VmHWM before and after; ru_maxrss at exit."""
    remove_songs(cwd)
    prog = Program(program, cwd)
    try:
        prog.to_song_prompt(DOWNLOAD_ARTIST)
        prog.send("\n")
        prog.wait_for(SELECTION_PROMPT, 60)
        hwm_before = prog.status("VmHWM")
        prog.send(selection + "\n")
        started = time.monotonic()
        end = [ALL_DONE, PAUSE_PROMPT] if selection == "0" else [SONG_DONE, SONG_FAILED,
                                                                   PAUSE_PROMPT]
        marker, ended = prog.wait_for(end, 3600, keep=True)
        hwm_after = prog.status("VmHWM")
        if marker != PAUSE_PROMPT:
            prog.wait_for(PAUSE_PROMPT, 60, keep=True)
        prog.send("\n")
        prog.wait_for(CHOICE_PROMPT, 60)
    except BaseException:
        prog.kill()
        raise
    prog.quit()
    done = bytes(prog.kept).count(SONG_DONE)
    files = [os.path.join(cwd, "%s-%s.mp3" % (s["name"], DOWNLOAD_ARTIST)) for s in songs]
    good = sum(1 for f in files if os.path.exists(f) and audio_size(f) == size
               and os.path.exists(f[:-4] + ".lrc"))
    if done != len(songs) or good != len(songs):
        note("  !! the program reported %d songs done and wrote %d whole files of %d "
             "(with tag and lyrics)" % (done, good, len(songs)))
    remove_songs(cwd)
    return ended - started, hwm_before, hwm_after, prog.rusage.ru_maxrss / 1024


def aria2_download(base, songs, size):
    """aria2c fetching the same links as the program (following the media
    links' redirect), at most three at once, then sync --data on those
    files."""
    cwd = fresh_dir(base, "aria2-download")
    listing = os.path.join(base, "download.aria2")
    files, all_files = [], []
    with open(listing, "w") as f:
        for link, name, media in download_links(songs):
            all_files.append(os.path.join(cwd, name))
            if media:
                files.append(os.path.join(cwd, name))
            f.write("%s\n  out=%s\n" % (link, name))
    started = time.monotonic()
    # The system's resolver, which reads the sandbox's hosts file (aria2's own
    # asynchronous one does not).
    fetch = subprocess.run(["aria2c", "--no-conf", "--async-dns=false", "-j3",
                            "--ca-certificate=" + CA, "--max-connection-per-server=1",
                            "--file-allocation=none", "--allow-overwrite=true",
                            "--auto-file-renaming=false", "--console-log-level=error",
                            "--summary-interval=0", "--download-result=hide", "-d", cwd,
                            "-i", listing], capture_output=True)
    subprocess.run(["sync", "--data"] + all_files, check=True)
    seconds = time.monotonic() - started
    good = sum(1 for f in files if os.path.exists(f) and os.path.getsize(f) == size)
    if fetch.returncode or good != len(songs):
        raise RuntimeError("aria2c fetched %d of %d songs well: %s" % (
            good, len(songs), (fetch.stdout + fetch.stderr)[:300]))
    shutil.rmtree(cwd, ignore_errors=True)
    return seconds


def curl_download(base, songs, size):
    """One curl fetching the same links as the program (following the media
    links' redirect) into files, one after another, one connection per
    request, then sync --data on those files."""
    cwd = fresh_dir(base, "curl-download")
    config = os.path.join(base, "download.curl")
    files, others = [], []
    links = download_links(songs)
    with open(config, "w") as f:
        for link, name, media in links:
            path = os.path.join(cwd, name)
            (files if media else others).append(path)
            f.write('url = "%s"\noutput = "%s"\n' % (link, path))
    started = time.monotonic()
    fetch = subprocess.run(["curl", "--silent", "--show-error", "--location", "--cacert", CA,
                            "-H", "Connection: close", "--write-out", "%{http_code}\\n",
                            "--config", config], capture_output=True)
    subprocess.run(["sync", "--data"] + files + others, check=True)
    seconds = time.monotonic() - started
    codes = fetch.stdout.split()
    good = sum(1 for f in files if os.path.exists(f) and os.path.getsize(f) == size)
    if fetch.returncode or codes.count(b"200") != len(links) or good != len(songs):
        raise RuntimeError("curl fetched %d of %d songs well: %s" % (
            good, len(songs), fetch.stderr[:300]))
    shutil.rmtree(cwd, ignore_errors=True)
    return seconds


# ---------------------------------------------------------------------------
# Searches

SEARCH_SONG = ("晴天", "周杰伦")  # put in the middle of the generated catalogue


def search_catalogue(path):
    """The benchmark's catalogue size, in the program's schema, with names of
    2 to 8 characters drawn from the CJK ideographs (one artist in ten Latin):
    many distinct characters, as a real catalogue has."""
    import random
    rng = random.Random(30)

    def han(low, high):
        return "".join(chr(rng.randint(0x4E00, 0x9FA5)) for _ in range(rng.randint(low, high)))

    artists = len(CATEGORIES) * 100
    rows = []
    for a in range(artists):
        artist = "Band %04d" % a if a % 10 == 9 else han(2, 4)
        for j in range(SONGS_PER_ARTIST):
            rows.append((han(2, 8), "%d%03d" % (a, j), artist, str(a)))
    rows.insert(len(rows) // 2, (SEARCH_SONG[0], "9999001", SEARCH_SONG[1], "9999"))
    with sqlite3.connect(path) as db:
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("CREATE TABLE art_id(id INTEGER PRIMARY KEY AUTOINCREMENT, art_name text, "
                   "art_id text)")
        db.execute("CREATE TABLE song_id(id INTEGER PRIMARY KEY AUTOINCREMENT, song_name text, "
                   "song_id text, song_art_name text, song_art_id text)")
        db.executemany("INSERT INTO song_id(song_name, song_id, song_art_name, song_art_id) "
                       "VALUES (?, ?, ?, ?)", rows)
    db.close()
    return len(rows)


def program_search(program, cwd, artist, song):
    """Seconds from the song text to the list's selection prompt (or to the
    pause after "not found"), in a fresh process; and whether the second
    pass's line came."""
    prog = Program(program, cwd)
    try:
        prog.to_song_prompt(artist)
        started = time.monotonic()
        prog.send(song + "\n")
        marker, ended = prog.wait_for([SELECTION_PROMPT, PAUSE_PROMPT], 120, keep=True)
        prog.send("\n")
    except BaseException:
        prog.kill()
        raise
    prog.quit()
    found = marker == SELECTION_PROMPT
    if found == (NOT_FOUND in prog.kept):
        raise RuntimeError("search %r %r: neither a list nor \"not found\"" % (artist, song))
    return ended - started, found, FOLDED in prog.kept


SEARCHES = [
    # (label, artist, song, found, by the second pass)
    ("first pass finds it", SEARCH_SONG[1], SEARCH_SONG[0], True, False),
    ("second pass: pinyin", "zhou jie lun", "qing tian", True, True),
    ("second pass: traditional", "周杰倫", "晴天", True, True),
    ("second pass: pinyin title alone", "", "qing tian", True, True),
    ("nothing: pinyin title", "", "qingtianqingtian", False, False),
    ("nothing: Chinese title", "", "晴天晴天晴天", False, False),
]


def run_search(args, report):
    cwd = fresh_dir(args.workdir, "search")
    songs = search_catalogue(os.path.join(cwd, "163.db"))
    note("  catalogue of %d songs" % songs)
    programs = [("program", args.program)] + ([("baseline", args.baseline)] if args.baseline
                                               else [])
    times = {}
    for _ in range(max(args.runs, 5)):
        for name, program in programs:
            for label, artist, song, found, folded in SEARCHES:
                seconds, listed, second = program_search(program, cwd, artist, song)
                if name == "program" and (listed, second) != (found, folded):
                    raise RuntimeError("search %r %r: found %s, second pass %s"
                                       % (artist, song, listed, second))
                times.setdefault((name, label), []).append(seconds)
                note("  %s, %s: %.3f s%s" % (name, label, seconds, "" if listed else
                                              " (not found)"))
    shutil.rmtree(cwd, ignore_errors=True)

    def shown(name, label):
        runs = times[(name, label)]
        return "%.3f s (median of %s)" % (median(runs), ", ".join("%.3f" % t for t in runs))

    nothing = max(median(times[("program", label)]) for label, _, _, found, _ in SEARCHES if not found)
    for label, _, _, found, folded in SEARCHES:
        prog = median(times[("program", label)])
        base = times.get(("baseline", label))
        reference = ("baseline " + shown("baseline", label)) if base else ""
        if folded:
            target, ok = "≤ not found + 0.5 s", prog <= nothing + 0.5
            reference = "not found %.3f s; %s" % (nothing, reference)
            ratio = "%+.3f s" % (prog - nothing)
        elif found and base:
            target, ok = "as the baseline", None
            ratio = "%.2f×" % (prog / median(base))
        else:
            target, ok, ratio = "", None, ""
        report.add("search, %d songs: %s" % (songs, label), shown("program", label), reference,
                   ratio, target, "" if ok is None else verdict(ok))


# ---------------------------------------------------------------------------
# Lists from links

LINK_DELAY = 0.05
LINK_PLAYLIST = ("1000", 1000, 880000)  # id, songs, the first song's id
LINK_ARTIST = ("4040", 40, 176000)  # id, albums, the first album's id (songs 880000 on)
SONG_FOUND = "首：".encode()


def links_scenario():
    return {"api_delay": LINK_DELAY, "media_delay": LINK_DELAY,
            "media_size": {"default": 16 * 1024}, "lyrics": {"default": "lyric"},
            "playlists": {LINK_PLAYLIST[0]: {"name": "基准歌单", "count": LINK_PLAYLIST[1],
                                             "first": LINK_PLAYLIST[2]}},
            "artist_albums": {LINK_ARTIST[0]: {"name": "基准歌手", "count": LINK_ARTIST[1],
                                               "first": LINK_ARTIST[2]}}}


def program_link(program, cwd, link, selection=""):
    """A link in the song text, in a fresh process: seconds from the song text
    to the selection prompt, the requests served meanwhile, the songs listed;
    with selection "0", also seconds from it to the summary line and the
    program's VmHWM then."""
    prog = Program(program, cwd)
    try:
        prog.to_song_prompt("")
        served_before = requests_served()
        started = time.monotonic()
        prog.send(link + "\n")
        _, listed_at = prog.wait_for(SELECTION_PROMPT, 120, keep=True)
        served = requests_served() - served_before
        found = bytes(prog.kept).split(SONG_FOUND)[0].rsplit("共找到".encode(), 1)[-1]
        download, hwm = None, None
        prog.send(selection + "\n")
        if selection == "0":
            download_started = time.monotonic()
            _, ended = prog.wait_for([ALL_DONE, "下载结束".encode()], 3600)
            download, hwm = ended - download_started, prog.status("VmHWM")
            prog.wait_for(PAUSE_PROMPT, 60)
            prog.send("\n")
        prog.wait_for(CHOICE_PROMPT, 60)
    except BaseException:
        prog.kill()
        raise
    prog.quit()
    return listed_at - started, served, int(found), download, hwm


def most_at_once(transfers):
    """The most transfers whose (start, end) spans overlap at one moment; one
    that ends as another starts does not overlap it."""
    moments = sorted([(t["start"], 1) for t in transfers] + [(t["end"], -1) for t in transfers])
    most = running = 0
    for _, step in moments:
        running += step
        most = max(most, running)
    return most


def run_links(args, report):
    set_scenario(links_scenario())
    cwd = fresh_dir(args.workdir, "links")
    cases = [
        ("playlist of %d songs" % LINK_PLAYLIST[1],
         "https://%s/playlist?id=%s" % (SERVICE_HOST, LINK_PLAYLIST[0]), LINK_PLAYLIST[1],
         1 + LINK_PLAYLIST[1] // 50),
        ("artist of %d albums" % LINK_ARTIST[1],
         "https://%s/artist?id=%s" % (SERVICE_HOST, LINK_ARTIST[0]), 5 * LINK_ARTIST[1],
         1 + LINK_ARTIST[1]),
    ]
    for label, link, songs, requests in cases:
        runs = []
        for k in range(max(args.runs, 3)):
            seconds, served, listed, _, _ = program_link(args.program, cwd, link)
            runs.append(seconds)
            note("  %s, run %d: %.3f s, %d requests, %d songs listed, load %s"
                 % (label, k + 1, seconds, served, listed, loadavg()))
            if (served, listed) != (requests, songs):
                note("  !! expected %d requests and %d songs" % (requests, songs))
        ideal = LINK_DELAY * (1 + -(-(requests - 1) // 3))
        seconds = median(runs)
        report.add("list from a link: %s, %d requests, %d ms before each answer"
                   % (label, requests, 1000 * LINK_DELAY),
                   "%.3f s (median of %s)" % (seconds, ", ".join("%.3f" % r for r in runs)),
                   "the waits alone, three at once: %.3f s" % ideal, "%.2f×" % (seconds / ideal),
                   "≤ 1.3×", verdict(seconds <= 1.3 * ideal))

    open(os.path.join(STATE, "media.jsonl"), "w").close()
    _, _, listed, seconds, hwm = program_link(args.program, cwd, cases[0][1], "0")
    # The service logs a media transfer a moment after its connection closes.
    deadline = time.monotonic() + 30
    while True:
        with open(os.path.join(STATE, "media.jsonl")) as f:
            transfers = [json.loads(line) for line in f if line.endswith("\n")]
        media = [t for t in transfers if t["host"] != SERVICE_HOST]
        if len(media) >= listed or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    files = sum(1 for name in os.listdir(cwd) if name.endswith(".mp3"))
    note("  download all: %.2f s, %d files, %d media transfers, VmHWM %.1f MiB"
         % (seconds, files, len(media), hwm))
    if files != listed:
        note("  !! %d songs listed, %d files written" % (listed, files))
    at_once = most_at_once(media)
    report.add("download all of the playlist of %d songs (16 KiB each, 50 ms before each lyric "
               "and media answer)" % listed, "peak RSS %.1f MiB; %.1f s" % (hwm, seconds), "",
               "", "≤ 48 MiB", verdict(hwm <= 48))
    report.add("the same: media transfers at once", "at most %d (of %d)" % (at_once, len(media)),
               "", "", "≤ 3", verdict(at_once <= 3))
    shutil.rmtree(cwd, ignore_errors=True)


# ---------------------------------------------------------------------------
# The report


class Report:
    def __init__(self):
        self.rows = []

    def add(self, work, program, reference, ratio, target, verdict):
        self.rows.append((work, program, reference, ratio, target, verdict))
        note("  => %s: %s | %s | %s" % (work, program, reference, ratio))

    def print(self):
        print()
        print("| work | program | reference | ratio | target | |")
        print("|---|---|---|---|---|---|")
        for row in self.rows:
            print("| " + " | ".join(row) + " |")


def verdict(ok):
    return "meets" if ok else "misses"


def run_crawl(args, report, delay, label):
    set_scenario(crawl_scenario(100, delay))
    pages = len(CATEGORIES) * 101
    floors = []

    def floor_runs(runs):
        for _ in range(runs):
            seconds, fetched, served, cpu = crawl_floor(args.workdir, 100, "floor")
            floors.append(seconds)
            note("  floor run %d: %.2f s (%d pages, %d requests served, fake service CPU %.1f s), "
                 "load %s" % (len(floors), seconds, fetched, served, cpu, loadavg()))

    # Program runs and floor runs alternate, as the machine's load drifts.
    runs, cpus = [], []
    for _ in range(args.runs):
        floor_runs(1)
        seconds, counts, served, closing, cpu, program_cpu = program_crawl(
            args.program, args.workdir, "crawl",
            expect=(len(CATEGORIES) * 100, len(CATEGORIES) * 100 * SONGS_PER_ARTIST))
        runs.append(seconds)
        cpus.append(program_cpu)
        note("  program run %d: %.2f s, catalogue %s, %d requests served, program CPU %.1f s, "
             "fake service CPU %.1f s, load %s%s"
             % (len(runs), seconds, counts, served, program_cpu, cpu, loadavg(),
                "; " + closing if closing else ""))
    seconds, program_cpu, floor = median(runs), median(cpus), median(floors)
    ratio = seconds / floor
    limit = 1.15 if delay else 1.5
    report.add(label, "%.1f s (%.1f ms/page; median of %s)"
               % (seconds, 1000 * seconds / pages, seconds_list(runs)),
               "floor %.2f s (median of %s)" % (floor, seconds_list(floors)),
               "%.2f×" % ratio, "≤ %.2f×" % limit, verdict(ratio <= limit))
    return seconds, program_cpu


def run_growth(args, report, one_x):
    base = args.growth_base
    rows = []
    for factor in (1, 2, 4):
        artists = base * factor
        pages = len(CATEGORIES) * (artists + 1)
        if factor == 1 and one_x is not None and base == 100:
            seconds, cpu = one_x
            note("  growth 1x: the full crawl's %.2f s" % seconds)
        else:
            set_scenario(crawl_scenario(artists))
            seconds, counts, served, _, _, cpu = program_crawl(
                args.program, args.workdir, "growth",
                expect=(len(CATEGORIES) * artists, len(CATEGORIES) * artists * SONGS_PER_ARTIST))
            note("  growth %dx (%d artists per category): %.2f s, program CPU %.1f s, catalogue "
                 "%s, load %s" % (factor, artists, seconds, cpu, counts, loadavg()))
        rows.append((factor, artists, pages, seconds, cpu))
    first, first_cpu = rows[0][3] / rows[0][2], rows[0][4] / rows[0][2]
    for factor, artists, pages, seconds, cpu in rows:
        per_page = seconds / pages
        report.add("crawl growth %d× (%d artists/category, %d pages)" % (factor, artists, pages),
                   "%.1f s (%.1f ms/page; CPU %.1f ms/page)"
                   % (seconds, 1000 * per_page, 1000 * cpu / pages), "1× per page",
                   "%.2f× per page (CPU %.2f×)" % (per_page / first, cpu / pages / first_cpu),
                   "≤ 1.10× per page (linear)", verdict(per_page / first <= 1.10))


def run_download(args, report, label, count, size, selection):
    scenario, songs = download_scenario(count, size)
    set_scenario(scenario)
    cwd = fresh_dir(args.workdir, "download")
    build_catalogue(args.program, cwd)
    chosen = songs if selection == "0" else songs[:1]
    program_runs, curl_runs, hwms = [], [], []
    for k in range(args.runs):
        seconds, hwm_before, hwm_after, maxrss = program_download(
            args.program, cwd, selection, chosen, size)
        program_runs.append(seconds)
        hwms.append((hwm_before, hwm_after, maxrss))
        reference = curl_download(args.workdir, chosen, size)
        curl_runs.append(reference)
        note("  run %d: program %.2f s (VmHWM %.1f MiB before, %.1f MiB after; ru_maxrss %.1f "
             "MiB), curl+sync %.2f s, load %s"
             % (k + 1, seconds, hwm_before, hwm_after, maxrss, reference, loadavg()))
    shutil.rmtree(cwd, ignore_errors=True)
    prog, ref = median(program_runs), median(curl_runs)
    ratio = prog / ref
    report.add(label, "%.2f s (median of %s)" % (prog, seconds_list(program_runs)),
               "curl+sync %.2f s (median of %s)" % (ref, seconds_list(curl_runs)),
               "%.2f×" % ratio, "≤ 1.2×", verdict(ratio <= 1.2))
    return hwms


def run_batch(args, report):
    scenario, songs = download_scenario(50, 4 * MiB)
    scenario.update({"media_delay": 0.05, "media_rate": 4 * MiB, "cover_size": 60 * 1024})
    set_scenario(scenario)
    cwd = fresh_dir(args.workdir, "download")
    build_catalogue(args.program, cwd)
    program_runs, curl_runs, aria2_runs = [], [], []
    for k in range(args.runs):
        program_runs.append(program_download(args.program, cwd, "0", songs, 4 * MiB)[0])
        curl_runs.append(curl_download(args.workdir, songs, 4 * MiB))
        aria2_runs.append(aria2_download(args.workdir, songs, 4 * MiB))
        note("  run %d: program %.2f s, curl+sync %.2f s, aria2c -j3+sync %.2f s, load %s"
             % (k + 1, program_runs[-1], curl_runs[-1], aria2_runs[-1], loadavg()))
    shutil.rmtree(cwd, ignore_errors=True)
    prog, ref, aria2 = median(program_runs), median(curl_runs), median(aria2_runs)
    label = ("download all, 50 songs × 4 MiB, 50 ms before each media answer, 4 MiB/s, "
             "10 albums with covers of 60 KiB")
    shown = "%.2f s (median of %s)" % (prog, seconds_list(program_runs))
    report.add(label, shown, "curl+sync %.2f s (median of %s)" % (ref, seconds_list(curl_runs)),
               "%.2f×" % (prog / ref), "≤ 0.45×", verdict(prog / ref <= 0.45))
    report.add(label, shown,
               "aria2c -j3+sync %.2f s (median of %s)" % (aria2, seconds_list(aria2_runs)),
               "%.2f×" % (prog / aria2), "≤ 1.1×", verdict(prog / aria2 <= 1.1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program", nargs="?",
                        default=os.path.join(HERE, "..", "build", "quavelin"))
    parser.add_argument("--runs", type=int, default=3,
                        help="runs of each crawl, floor and download measurement (median)")
    parser.add_argument("--growth-base", type=int, default=100,
                        help="artists per category of the 1x growth run (2x and 4x follow)")
    parser.add_argument("--baseline", default="",
                        help="an earlier build whose searches the search part times too")
    parser.add_argument("--only", default="crawl,delay,growth,all,large,batch,links,search",
                        help="comma-separated parts to run")
    parser.add_argument("--workdir", default="",
                        help="where the working directories go (default: a new one in /tmp)")
    args = parser.parse_args()
    if not STATE or not CA:
        sys.exit("run this through bench/speed.sh (it needs the sandbox)")
    args.program = os.path.abspath(args.program)
    args.baseline = os.path.abspath(args.baseline) if args.baseline else ""
    if not os.access(args.program, os.X_OK):
        sys.exit("no program at %s" % args.program)
    parts = args.only.split(",")
    made_workdir = not args.workdir
    args.workdir = args.workdir or tempfile.mkdtemp(prefix="quavelin-bench.", dir="/var/tmp")

    print("Quavelin benchmark, %s" % time.strftime("%Y-%m-%d %H:%M:%S %Z"))
    print("program: %s (%d bytes, modified %s)" % (
        args.program, os.path.getsize(args.program),
        time.strftime("%Y-%m-%d %H:%M", time.localtime(os.path.getmtime(args.program)))))
    print("machine: %d online processors (= crawl workers = floor curl processes), "
          "load average %s at the start; fake service: one Python process on the same machine"
          % (workers(), loadavg()))
    print("working directories in %s; floors and downloads: median of %d runs; "
          "program crawls: median of %d runs, growth runs: one each"
          % (args.workdir, args.runs, args.runs))
    sys.stdout.flush()

    report = Report()
    one_x = None
    try:
        if "crawl" in parts:
            note("crawl: 15 categories x 100 artists x 50 songs, pages of 50-54 KB")
            one_x = run_crawl(args, report, 0.0,
                              "full crawl 15 × 100 × 50 (1,515 pages of 50–54 KB)")
        if "delay" in parts:
            note("crawl with 20 ms before every page answer")
            run_crawl(args, report, 0.02, "the same, 20 ms before every page answer")
        if "growth" in parts and args.growth_base > 0:
            note("growth: %d, %d and %d artists per category"
                 % (args.growth_base, 2 * args.growth_base, 4 * args.growth_base))
            run_growth(args, report, one_x)
        if "all" in parts:
            note("download all: 50 songs of 2 MiB")
            run_download(args, report, "download all, 50 songs × 2 MiB", 50, 2 * MiB, "0")
        if "large" in parts:
            note("one song of 256 MiB")
            hwms = run_download(args, report, "one 256 MiB song", 1, 256 * MiB, "1")
            peak = max(after for _, after, _ in hwms)
            report.add("peak RSS during the 256 MiB download",
                       "%.1f MiB (max of %s)" % (peak, ", ".join("%.1f" % h[1] for h in hwms)),
                       "before the download: %.1f MiB" % max(h[0] for h in hwms), "",
                       "≤ 24 MiB", verdict(peak <= 24))
        if "batch" in parts:
            note("download all: 50 songs of 4 MiB, 50 ms before each media answer, 4 MiB/s")
            run_batch(args, report)
        if "links" in parts:
            note("lists from links, 50 ms before every answer")
            run_links(args, report)
        if "search" in parts:
            note("search: 15 x 100 x 50 songs of generated names")
            run_search(args, report)
    finally:
        report.print()
        print()
        if "large" in parts:
            print("Peak RSS: the program's VmHWM (/proc/<pid>/status) read as the song's line "
                  "appears, the largest resident size of its process so far; that process was "
                  "started for the download (an earlier run crawled its catalogue).")
        print("load average at the end: %s" % loadavg())
        if made_workdir:
            shutil.rmtree(args.workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
