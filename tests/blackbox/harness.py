"""Black-box tests of the real quavelin binary.

Each test_*.py here runs as one ctest entry inside tests/sandbox/run-in-sandbox.sh,
with QUAVELIN_BINARY pointing at the built program. By hand:

    tests/sandbox/run-in-sandbox.sh env QUAVELIN_BINARY=$PWD/build/quavelin \\
        sh -c 'cd tests/blackbox && python3 -m unittest -v test_menu'

A program whose name ends in .exe is the Windows build: the harness runs it
under wine, in the prefix that WINEPREFIX names (made beforehand, as the
Windows build's ctest does), with a wineserver that it starts inside the
sandbox and ends when the tests end. Tests that a Windows program cannot meet
(a pseudo-terminal, POSIX signals other than Ctrl-C, resource limits) skip
themselves there with the reason, through UNDER_WINE or skip_under_wine.

    WINEPREFIX=/tmp/wine-quavelin windows/wine-run.sh cmd /c exit </dev/null
    tests/sandbox/run-in-sandbox.sh env QUAVELIN_BINARY=$PWD/build-windows/quavelin/quavelin.exe \\
        WINEPREFIX=/tmp/wine-quavelin sh -c 'cd tests/blackbox && python3 -m unittest -v test_menu'

API (subclass BlackBoxTest):
    self.cwd                     fresh empty working directory of this test
    self.set_scenario(dict)      what the fake service serves (see the
                                 fake_service module docstring; summary below)
    self.requests(**match)       the requests the service received since setUp,
                                 as Request records; keyword filters compare
                                 fields exactly (scheme=, host=, target=, ...)
    self.run_quavelin(stdin, timeout=120, cwd=None) -> Result
                                 runs the program to its end with stdin (str or
                                 bytes) through a pipe; fails the test on timeout
    self.start_quavelin(cwd=None, stdin=PIPE, ...) -> subprocess.Popen
                                 for tests that signal or talk to it; it runs in
                                 its own session (os.killpg(p.pid, ...) reaches
                                 its workers), killed at tearDown if still alive
    self.run_on_terminal(steps, timeout=60, cwd=None) -> Result
                                 runs it on a pseudo-terminal; steps are
                                 (wait_for_text, keys) pairs: wait until the
                                 text appears after the previous match, then
                                 send the keys. Result.out has "\\r\\n" turned
                                 into "\\n" and includes the terminal's echo.
    self.start_on_terminal(cwd=None) -> Terminal
                                 the same, step by step: .expect(text, timeout),
                                 .send(keys), .wait(timeout) -> Result,
                                 .attrs() (termios list of the terminal),
                                 .proc (the Popen), .before (attrs at start);
                                 stderr goes to the terminal too
                                 (both skip the test under wine)
    self.make_catalogue(songs, artists=(), path=None)
                                 creates 163.db (in self.cwd by default) with
                                 the program's table statements and the rows:
                                 songs (song_name, song_id, song_art_name,
                                 song_art_id), artists (art_name, art_id)
    self.query(sql, params=(), path=None) -> list of tuples (read-only)
    self.assertNoLeftovers(result)     no process of the run outlived it
    output_until(proc, *texts, timeout=60) -> bytes
                                 what a program started by start_quavelin has
                                 written to stdout up to one of the texts and
                                 perhaps a little past it; fails at its end or
                                 timeout
    self.wait_for_request(timeout=30, **match) -> Request
                                 waits until the service has seen such a request
    self.media_transfers()       the media requests answered since setUp, as
                                 dicts with "host", "song", "start", "end"
    self.small_disk(size="64k") -> path     an empty directory on a small tmpfs
    self.read_only(path) -> path            path made read-only for the test
    session_processes(pid)       pids still alive in the session of a program
                                 started by the harness (its workers included)

Result: .out (stdout decoded as UTF-8, replacement for bad bytes), .raw
(stdout bytes), .err (stderr decoded), .rc (exit status; -N for a signal;
ENDED_BY_CTRL_C for a program that Ctrl-C ended),
.leftovers (pids of its session still alive after the main process ended,
under wine once those that have ended have had the time wine gives them to
leave; they are killed by the harness).

Fake service scenario summary: {"categories": {"1001": [{"name", "id",
"songs": [{"name", "id"}]}]}, "pages": {target: {"status", "body" |
"body_b64", "headers"}}, "faults": {target: {"status": N} | {"redirect": url,
"code": C} | {"redirect_chain": N, "code": C} | {"redirect_loop": True} |
{"stall": S} | {"stall_after_headers": S} | {"stall_after_bytes": [N, S]} |
{"truncate": N} | {"empty": True} | {"reset": True}}, a status fault with
"retry_after": V or "retry_after_date": S, any fault with "times": K (only the
first K requests), "media": {song_id: {"body_b64"}},
"media_kind": {song_id: "mpeg" | "mpeg_v23" | "mpeg_v24" | "mpeg_v1" | "m4a" |
"flac" | "id3_junk"}, "lyrics": {song_id: "lyric" | "translated" | "nolyric" |
"uncollected" | "empty" | "none" | "not_json" | "refused" | "large"},
"details": {song_id: "absent" | "refused" | "not_json" | "large" | {overrides}},
"covers": {album_id: "jpeg" | "png" | "web_page" | "large"}, "cover_size": N}.
Helpers from the service: category_page, artist_page, media_bytes,
media_path, media_url, expected_crawl, det_bytes, for tags and lyrics
media_kind_parts, lyric_target, lyric_text, lyric_answer, and for the songs'
details and covers detail_target, song_detail, album_of, publish_time,
cover_request, cover_target, cover_kind, cover_bytes.
"""

import atexit
import dataclasses
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fake_service"))

import fake_service  # noqa: E402
from fake_service import (album_of, artist_page, category_page, cover_bytes,  # noqa: E402,F401
                          cover_kind, cover_request, cover_target, det_bytes, detail_target,
                          expected_crawl, lyric_answer, lyric_target, lyric_text, media_bytes,
                          media_kind_parts, media_path, media_url, publish_time, song_detail)

SERVICE_HOST = os.environ.get("SERVICE_HOST", "music.163.com")
MEDIA_HOST = os.environ.get("MEDIA_HOST", fake_service.MEDIA_HOST_DEFAULT)
PICTURE_HOST = os.environ.get("PICTURE_HOST", fake_service.PICTURE_HOST_DEFAULT)

BINARY = os.environ.get("QUAVELIN_BINARY", "")
UNDER_WINE = BINARY.lower().endswith(".exe")

# How a program that Ctrl-C ended looks to its parent: on Debian, ended by
# SIGINT. Under wine, SIGINT becomes the console's Ctrl-C event, and wine's own
# last handler, which ends the process where Windows' would, ends it with 0.
ENDED_BY_CTRL_C = 0 if UNDER_WINE else -signal.SIGINT


def skip_under_wine(reason):
    """Skips a test (or a class of them) when the program runs under wine."""
    return unittest.skipIf(UNDER_WINE, "under wine: " + reason)


CATEGORIES = [1001, 1002, 1003, 2001, 2002, 2003, 6001, 6002, 6003,
              7001, 7002, 7003, 4001, 4002, 4003]


def category_url(number):
    return "https://%s/discover/artist/cat?id=%d" % (SERVICE_HOST, number)


def artist_target(art_id):
    return "/artist?id=" + art_id


def media_target(song_id):
    return "/song/media/outer/url?id=%s.mp3" % song_id


# ---------------------------------------------------------------------------
# The program's console texts

_FULL = "#" * 48
_RULE = "##" + "-" * 44 + "##"
_BLANK = "##" + " " * 44 + "##"


def _rows(*rows):
    return "".join(row + "\n" for row in rows)


MAIN_BANNER = _rows(
    _FULL, _RULE, "##" + " " * 18 + "Quavelin" + " " * 18 + "##", _RULE, _BLANK,
    "##    1->数据库初始化                         ##", _BLANK,
    "##    2->音乐下载                             ##", _BLANK,
    "##    3->退出                                 ##", _BLANK,
    "##  !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!  ##",
    "##  此程序仅供学习交流使用，请务用于商业用途  ##",
    "##  !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!  ##", _BLANK,
    "##  请支持正版音乐！！！                      ##", _BLANK, _FULL)

WARNING_BANNER = _rows(
    _FULL, _RULE, "##                    警告                    ##", _RULE, _BLANK,
    "##    数据库初始化会删除原有信息              ##", _BLANK,
    "##    确定吗？                                ##", _BLANK,
    "##    N->返回主菜单                           ##", _BLANK,
    "##    YES->确认                               ##", _BLANK, _BLANK, _BLANK, _FULL)

CHOICE_PROMPT = "你想要做什么："
WRONG_INPUT = "错误的输入，请重试！\n"
CONFIRM_PROMPT = "输入“YES”确认初始化（默认N）："
ARTIST_PROMPT = "请输入歌手："
SONG_PROMPT = "请输入歌曲："
PAUSE_PROMPT = "请按任意键继续. . ."
SELECTION_PROMPT = "请输入要下载曲目的序号，全部下载输入“0”，无输入取消下载："
FOUND = "共找到{0}首：\n"
LIST_LINE = "{0}->{1}-{2}\n"
ALL_DONE = "全部曲目下载完成！\n"
CANCELLED = "下载取消，返回主菜单！\n"
NOT_FOUND = "未找到相关曲目，请重试！\n"
DOWNLOADED = "{0}-{1}.mp3下载完成！\n"
STORING = "正在存储---'{0}'-'{1}'\n"
DB_CREATED = "新数据库创建成功\n"
DB_DELETED = "旧数据库已删除\n"
DOWNLOAD_UA = ("Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.6) "
               "Gecko/20091201 Firefox/3.5.6")



def shown(text):
    """A name as the program prints it: control characters other than TAB
    appear as "_"."""
    return re.sub("[\x00-\x08\x0a-\x1f\x7f-\x9f]", "_", text)


ART_TABLE = "CREATE TABLE art_id(id INTEGER PRIMARY KEY AUTOINCREMENT, art_name text, art_id text)"
SONG_TABLE = ("CREATE TABLE song_id(id INTEGER PRIMARY KEY AUTOINCREMENT, song_name text, "
              "song_id text, song_art_name text, song_art_id text)")


# ---------------------------------------------------------------------------
# Records


@dataclasses.dataclass
class Request:
    scheme: str
    host: str
    method: str
    target: str
    headers: list  # [[name, value], ...] in the order received
    port: int = 0
    tls_resumed: bool = None  # whether the handshake resumed a session; None over plain HTTP
    time: float = 0.0  # when it arrived, in seconds of time.monotonic()
    conn: int = 0  # connection number; equal numbers mean a reused connection
    seq: int = 1   # request number on its connection

    def header(self, name):
        """The first value of header `name` (any case), or None."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def header_values(self, name):
        return [v for k, v in self.headers if k.lower() == name.lower()]


@dataclasses.dataclass
class Result:
    raw: bytes
    rc: int
    err: str = ""
    leftovers: list = dataclasses.field(default_factory=list)
    attrs_before: list = None  # terminal runs: termios attributes at start
    attrs_after: list = None   # and once the program has ended

    @property
    def out(self):
        return self.raw.decode("utf-8", errors="replace")


def session_processes(sid):
    """Pids of live processes in session `sid` (zombies excluded). Programs
    started by the harness lead their own session: pass their pid."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat = f.read().decode("ascii", "replace")
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        if fields[0] != "Z" and int(fields[3]) == sid:
            pids.append(int(entry))
    return pids


# How long wine may take to finish a process that has ended. Wine counts a
# Windows process as ended, and signals its handle (what the program waits for
# before it ends), as soon as the process has closed its connection to the
# wineserver; only then does the process run the C library's exit, with the
# exit handlers of every library it loaded, and its threads leave one by one.
# The wineserver kills it if it is still there about half a second later. So on
# a loaded machine a worker that the program has seen end can still be leaving,
# its descriptors already closed, when the program itself is gone.
WINE_EXIT_LIMIT = 10


def _wine_connected(pid):
    """Whether a wine process still holds its connection to the wineserver: a
    Unix-domain socket (its network sockets are of other families)."""
    with open("/proc/net/unix") as f:
        unix_sockets = {line.split()[6] for line in list(f)[1:]}
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:[") and target[len("socket:["):-1] in unix_sockets:
            return True
    return False


def _outliving(sid):
    """Pids of session `sid` still alive once its program has ended. Under wine
    a process that has ended but is still leaving gets the time wine gives it;
    one still connected to the wineserver has not ended at all."""
    pids = session_processes(sid)
    deadline = time.monotonic() + WINE_EXIT_LIMIT
    while UNDER_WINE and pids and time.monotonic() < deadline:
        if any(_wine_connected(pid) for pid in pids):
            break
        time.sleep(0.05)
        pids = session_processes(sid)
    return pids


def _held_by_wineserver_alone(directory):
    """Files under `directory` that a wineserver has open and no other
    process does."""
    under = os.path.realpath(directory) + os.sep
    server, others = set(), set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as f:
                held = server if f.read().startswith("wineserver") else others
            fds = os.listdir("/proc/%s/fd" % entry)
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink("/proc/%s/fd/%s" % (entry, fd))
            except OSError:
                continue
            if target.startswith(under):
                held.add(target)
    return server - others


class _WineProgram(subprocess.Popen):
    """The program under wine, ended (wait, communicate) once the wineserver
    has closed the files it held, when no other program of the test is running
    (whose files the wineserver may hold too). Wine opens a Windows program's
    files in the wineserver, and a file removed while open (DeleteFile marks
    it, as Windows does) goes when its last handle is closed: for a program
    that a signal ended in the middle of a file, when the wineserver closes
    the ended process's handles, a moment after its Unix process is gone. On
    Windows a parent sees the process end only after its handles are closed."""

    def __init__(self, argv, programs, **options):
        super().__init__(argv, **options)
        self.directory = options["cwd"]
        self.programs = programs  # every program the test started

    def wait(self, timeout=None):
        status = super().wait(timeout)
        if all(p is self or p.poll() is not None for p in self.programs):
            deadline = time.monotonic() + WINE_EXIT_LIMIT
            while _held_by_wineserver_alone(self.directory) and time.monotonic() < deadline:
                time.sleep(0.05)
        return status


def output_until(proc, *texts, timeout=60):
    """Reads the program's stdout until one of `texts` has come; returns what
    came."""
    needles = [text.encode("utf-8") for text in texts]
    said = b""
    deadline = time.monotonic() + timeout
    while not any(needle in said for needle in needles):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError("%r not seen within %ss; output:\n%s"
                                 % (texts, timeout, said.decode("utf-8", "replace")))
        ready, _, _ = select.select([proc.stdout], [], [], remaining)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError("the program ended before %r; output:\n%s"
                                     % (texts, said.decode("utf-8", "replace")))
            said += chunk
    return said


def _kill_session(sid):
    for pid in session_processes(sid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def _wine_env():
    """What wine needs: the prefix, the directory under which it finds the
    prefix's wineserver, and quiet: no debug channels, no Mono or Gecko, no menu
    entries, no window."""
    return {"WINEPREFIX": os.environ["WINEPREFIX"], "TMPDIR": tempfile.gettempdir(),
            "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe="}


def _program_env(cwd, extra=None):
    # What a new user's login shell would hand over, nothing from the test run.
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": cwd, "LANG": "C.UTF-8",
           "TERM": "xterm"}
    if UNDER_WINE:
        env.update(_wine_env())
    env.update(extra or {})
    return env


def program_argv():
    """The command that starts the program."""
    return ["wine", BINARY] if UNDER_WINE else [BINARY]


_wineserver_started = False


def _start_wineserver():
    """Starts the prefix's wineserver here, inside the sandbox: wine opens a
    program's sockets in its wineserver, so only a server of this network
    namespace reaches the fake service. It is ended when the tests end."""
    global _wineserver_started
    if _wineserver_started:
        return
    if not os.path.isdir(os.path.join(os.environ.get("WINEPREFIX", "/nonexistent"), "drive_c")):
        raise RuntimeError("WINEPREFIX does not name a wine prefix (the Windows build's ctest "
                           "makes one)")
    env = dict(os.environ, **_wine_env())
    env.pop("DISPLAY", None)
    quiet = {"env": env, "stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL}
    # A server left by an interrupted run serves another namespace.
    subprocess.run(["wineserver", "-k"], **quiet)
    subprocess.run(["wineserver", "-w"], **quiet)
    subprocess.run(["wineserver", "-p"], check=True, **quiet)
    _wineserver_started = True
    atexit.register(_stop_wineserver, quiet)
    # The first program of a server starts wine's own services, which keep
    # the standard streams they were given: let them have none of a test's.
    subprocess.run(["wine", "cmd", "/c", "exit"], check=True, timeout=120, **quiet)


def _stop_wineserver(quiet):
    subprocess.run(["wineserver", "-k"], **quiet)
    subprocess.run(["wineserver", "-w"], **quiet)


# ---------------------------------------------------------------------------
# Terminal sessions


class Terminal:
    """The program on a pseudo-terminal, driven step by step."""

    def __init__(self, argv, cwd, env, rows=24, cols=80):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.before = termios.tcgetattr(slave)

        def child_setup():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=slave, stdout=slave,
                                     stderr=slave, preexec_fn=child_setup, close_fds=True)
        os.close(slave)
        self.buf = b""
        self.pos = 0  # where the next expect() starts looking

    def _read(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        ready, _, _ = select.select([self.master], [], [], remaining)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: the other side is closed
            return None
        if not data:
            return None
        self.buf += data
        return True

    def expect(self, text, timeout=30):
        """Wait until `text` appears after the previous match; return the output
        up to and including it ("\r\n" read as "\n", in the output and in
        `text`). Fails on timeout or end of output."""
        needle = text.encode("utf-8") if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        while True:
            output = self.buf.replace(b"\r\n", b"\n")
            at = output.find(needle, self.pos)
            if at >= 0:
                self.pos = at + len(needle)
                return output[:self.pos].decode("utf-8", "replace")
            got = self._read(deadline)
            if not got:
                raise AssertionError("terminal: %r not seen (%s); output so far:\n%s" % (
                    text, "timeout" if got is False else "program ended",
                    self.buf.decode("utf-8", "replace")))

    def send(self, keys):
        os.write(self.master, keys.encode("utf-8") if isinstance(keys, str) else keys)

    def attrs(self):
        """The terminal's current termios attributes (as termios.tcgetattr)."""
        return termios.tcgetattr(self.master)

    def wait(self, timeout=30):
        deadline = time.monotonic() + timeout
        while self._read(deadline):
            pass
        try:
            rc = self.proc.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise AssertionError("terminal: program did not end; output so far:\n"
                                 + self.buf.decode("utf-8", "replace"))
        while self._read(time.monotonic() + 0.2):
            pass
        leftovers = session_processes(self.proc.pid)
        _kill_session(self.proc.pid)
        raw = self.buf.replace(b"\r\n", b"\n")
        return Result(raw=raw, rc=rc, leftovers=leftovers, attrs_before=self.before,
                      attrs_after=self.attrs())

    def close(self):
        if self.proc.poll() is None:
            _kill_session(self.proc.pid)
            self.proc.kill()
            self.proc.wait()
        _kill_session(self.proc.pid)
        try:
            os.close(self.master)
        except OSError:
            pass


# ---------------------------------------------------------------------------
# The test base


class BlackBoxTest(unittest.TestCase):
    binary = BINARY
    service_dir = os.environ.get("FAKE_SERVICE_DIR", "")

    @classmethod
    def setUpClass(cls):
        if not cls.binary or not os.access(cls.binary, os.X_OK):
            raise unittest.SkipTest("QUAVELIN_BINARY is not set to the built program")
        if not cls.service_dir:
            raise unittest.SkipTest("not inside tests/sandbox/run-in-sandbox.sh")
        if UNDER_WINE:
            _start_wineserver()

    def setUp(self):
        self.cwd = tempfile.mkdtemp(prefix="quavelin-test-")
        self.addCleanup(shutil.rmtree, self.cwd, ignore_errors=True)
        self._procs = []
        self.addCleanup(self._stop_procs)
        self.set_scenario({})
        open(self._log_path(), "w").close()
        open(self._media_log_path(), "w").close()

    # -- fake service --------------------------------------------------------

    def _log_path(self):
        return os.path.join(self.service_dir, "requests.jsonl")

    def _media_log_path(self):
        return os.path.join(self.service_dir, "media.jsonl")

    def media_transfers(self):
        """The media requests the service has answered since setUp (the
        fake service's media.jsonl), each a dict with "host", "song", "start"
        and "end"."""
        with open(self._media_log_path(), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def set_scenario(self, scenario):
        path = os.path.join(self.service_dir, "scenario.json")
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(scenario, f, ensure_ascii=False)
        os.replace(tmp, path)
        self.scenario = scenario

    def requests(self, **match):
        found = []
        with open(self._log_path(), encoding="utf-8") as f:
            for line in f:
                if line.endswith("\n"):
                    request = Request(**json.loads(line))
                    if all(getattr(request, k) == v for k, v in match.items()):
                        found.append(request)
        return found

    def wait_for_request(self, timeout=30, **match):
        """The first logged request matching the filters; waits for it."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.requests(**match)
            if found:
                return found[0]
            if time.monotonic() > deadline:
                self.fail("no request %r within %ss" % (match, timeout))
            time.sleep(0.05)

    # -- working directories with faults (the sandbox's private mounts) -------

    def small_disk(self, size="64k"):
        """A fresh directory on a tmpfs of `size` (mount's size= syntax)."""
        path = tempfile.mkdtemp(prefix="quavelin-small-")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path], check=True)
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        self.addCleanup(subprocess.run, ["umount", "-l", path], check=False)
        return path

    def read_only(self, path):
        """Makes the directory `path` read-only (a read-only bind mount onto
        itself) until the test ends; returns it."""
        subprocess.run(["mount", "--bind", path, path], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", path], check=False)
        subprocess.run(["mount", "-o", "remount,bind,ro", path, path], check=True)
        return path

    # -- running the program ---------------------------------------------------

    def start_quavelin(self, cwd=None, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=None):
        cwd = cwd or self.cwd
        options = dict(cwd=cwd, env=_program_env(cwd, env), stdin=stdin, stdout=stdout,
                       stderr=stderr, start_new_session=True)
        if UNDER_WINE:
            proc = _WineProgram(program_argv(), self._procs, **options)
        else:
            proc = subprocess.Popen(program_argv(), **options)
        self._procs.append(proc)
        return proc

    def run_quavelin(self, stdin=b"", timeout=120, cwd=None, env=None):
        if isinstance(stdin, str):
            stdin = stdin.encode("utf-8")
        proc = self.start_quavelin(cwd=cwd, env=env)
        try:
            out, err = proc.communicate(stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            _kill_session(proc.pid)
            proc.kill()
            out, err = proc.communicate()
            self.fail("quavelin did not end within %ss; output:\n%s\nstderr:\n%s" % (
                timeout, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")))
        leftovers = _outliving(proc.pid)
        _kill_session(proc.pid)
        return Result(raw=out, rc=proc.returncode, err=err.decode("utf-8", "replace"),
                      leftovers=leftovers)

    def start_on_terminal(self, cwd=None, env=None):
        if UNDER_WINE:
            self.skipTest("under wine: a pseudo-terminal is no Windows console (wine puts a "
                          "console of its own between them)")
        cwd = cwd or self.cwd
        term = Terminal(program_argv(), cwd, _program_env(cwd, env))
        self.addCleanup(term.close)
        return term

    def run_on_terminal(self, steps, timeout=60, cwd=None, env=None):
        term = self.start_on_terminal(cwd=cwd, env=env)
        deadline = time.monotonic() + timeout
        for wait_for, keys in steps:
            term.expect(wait_for, timeout=max(0.1, deadline - time.monotonic()))
            term.send(keys)
        return term.wait(timeout=max(0.1, deadline - time.monotonic()))

    def _stop_procs(self):
        for proc in self._procs:
            if proc.poll() is None:
                proc.kill()
            _kill_session(proc.pid)
            proc.wait()
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream:
                    stream.close()

    def assertNoLeftovers(self, result):
        self.assertEqual(result.leftovers, [], "processes outlived the program")

    # -- the catalogue -------------------------------------------------------

    def make_catalogue(self, songs, artists=(), path=None):
        path = path or os.path.join(self.cwd, "163.db")
        with sqlite3.connect(path) as db:
            db.execute(ART_TABLE)
            db.execute(SONG_TABLE)
            db.executemany("INSERT INTO art_id(art_name, art_id) VALUES (?, ?)", artists)
            db.executemany("INSERT INTO song_id(song_name, song_id, song_art_name, song_art_id)"
                           " VALUES (?, ?, ?, ?)", songs)
        db.close()
        return path

    def query(self, sql, params=(), path=None):
        path = path or os.path.join(self.cwd, "163.db")
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
        try:
            return db.execute(sql, params).fetchall()
        finally:
            db.close()
