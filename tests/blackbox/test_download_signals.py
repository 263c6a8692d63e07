"""A signal that ends the program while a song is being written: the
temporary file goes with it, and the program still ends by that signal."""

import contextlib
import glob
import os
import resource
import signal
import termios
import time

import harness
from harness import (ARTIST_PROMPT, CHOICE_PROMPT, DOWNLOADED, ENDED_BY_CTRL_C, MEDIA_HOST,
                     PAUSE_PROMPT, SELECTION_PROMPT, SONG_PROMPT, UNDER_WINE, BlackBoxTest,
                     media_bytes, media_path, skip_under_wine)

SONG = ("慢歌", "301", "甲", "1")
SONG_FILE = "慢歌-甲.mp3"
HALF = len(media_bytes(SONG[1])) // 2

# Requests to end, a crash, and signals of no set use, which end a program by
# default all the same. Under wine only Ctrl-C has a Windows meaning: wine
# turns SIGINT into the console's Ctrl-C event.
ENDING_SIGNALS = [signal.SIGINT] if UNDER_WINE else [
    signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE, signal.SIGSYS,
    signal.SIGIO, signal.SIGPWR, signal.SIGSTKFLT, signal.SIGRTMIN, signal.SIGRTMAX]


@contextlib.contextmanager
def inherited(sig, disposition):
    """Starts the program with this signal disposition (as nohup would)."""
    before = signal.signal(sig, disposition)
    try:
        yield
    finally:
        signal.signal(sig, before)


@contextlib.contextmanager
def no_core_files():
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (0, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_CORE, (soft, hard))


class SignalDuringDownload(BlackBoxTest):
    def stalling_song(self, cwd, stall_seconds):
        """A directory of its own under self.cwd with a catalogue of a song
        that stops halfway for a while."""
        os.mkdir(cwd)
        self.make_catalogue([SONG], path=os.path.join(cwd, "163.db"))
        self.set_scenario({"faults": {
            MEDIA_HOST + media_path(SONG[1]): {"stall_after_bytes": [HALF, stall_seconds]}}})

    @staticmethod
    def choose_the_song_on(term):
        """Searches for every song at the terminal's prompts and picks the first."""
        for wait_for, keys in [(CHOICE_PROMPT, "2\r"), (ARTIST_PROMPT, "\r"),
                               (SONG_PROMPT, "\r"), (SELECTION_PROMPT, "1\r")]:
            term.expect(wait_for)
            term.send(keys)

    def wait_for_half_the_song(self, cwd, proc):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            parts = glob.glob(os.path.join(cwd, ".song-*.part"))
            if parts and os.path.getsize(parts[0]) >= HALF:
                # Only the temporary file so far: the song's name comes when it is whole.
                self.assertFalse(os.path.exists(os.path.join(cwd, SONG_FILE)))
                return proc
            time.sleep(0.02)
        proc.kill()
        self.fail("the song never started arriving")

    def start_slow_download(self, cwd, stall_seconds):
        """Starts downloading the stalling song through a pipe; returns the
        process once half the song is in its temporary file."""
        self.stalling_song(cwd, stall_seconds)
        proc = self.start_quavelin(cwd=cwd)
        proc.stdin.write("2\n\n\n1\n\n3\n".encode("utf-8"))
        proc.stdin.close()
        return self.wait_for_half_the_song(cwd, proc)

    def test_an_ending_signal_removes_the_temporary_file_and_ends_the_program_by_it(self):
        for sig in ENDING_SIGNALS:
            with self.subTest(signal=sig.name), no_core_files():
                cwd = os.path.join(self.cwd, sig.name)
                proc = self.start_slow_download(cwd, stall_seconds=60)
                proc.send_signal(sig)
                proc.wait(timeout=10)
                self.assertEqual(proc.returncode,
                                 ENDED_BY_CTRL_C if sig == signal.SIGINT else -sig)
                self.assertEqual(os.listdir(cwd), ["163.db"])

    def test_ctrl_c_while_waiting_to_ask_again_ends_the_program_at_once(self):
        self.make_catalogue([SONG])
        busy = "/song/media/outer/url?id=%s.mp3" % SONG[1]
        self.set_scenario({"faults": {busy: {"status": 503, "retry_after": 60}}})
        proc = self.start_quavelin()
        proc.stdin.write("2\n\n\n1\n\n3\n".encode("utf-8"))
        proc.stdin.close()
        self.wait_for_request(target=busy)
        time.sleep(0.5)  # well into the wait
        asked = time.monotonic()
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=10)
        self.assertLess(time.monotonic() - asked, 5)
        self.assertEqual(proc.returncode, ENDED_BY_CTRL_C)
        self.assertEqual(len(self.requests(target=busy)), 1)
        self.assertEqual(os.listdir(self.cwd), ["163.db"])

    def test_ctrl_c_on_a_terminal_gives_back_its_echo(self):
        # Keys typed during a download are not echoed; the terminal's own
        # settings come back with the program's end all the same.
        cwd = os.path.join(self.cwd, "terminal")
        self.stalling_song(cwd, stall_seconds=60)
        term = self.start_on_terminal(cwd=cwd)
        self.choose_the_song_on(term)
        self.wait_for_half_the_song(cwd, term.proc)
        self.assertFalse(term.attrs()[3] & termios.ECHO, "typed keys are echoed")
        term.send("\x03")
        result = term.wait()
        self.assertEqual(result.rc, -signal.SIGINT)
        self.assertEqual(result.attrs_after, term.before)
        self.assertEqual(os.listdir(cwd), ["163.db"])

    @skip_under_wine("Windows has no job control: a console program is not stopped by Ctrl-Z")
    def test_ctrl_z_in_dash_gives_the_shell_its_echo_and_fg_goes_on_quietly(self):
        # dash leaves the terminal as a stopped job left it: the program itself
        # must give it back, and take its quiet input up again when continued.
        cwd = os.path.join(self.cwd, "dash")
        self.stalling_song(cwd, stall_seconds=5)
        prompt = "dash-prompt$ "
        term = harness.Terminal(["dash", "-i"], cwd, harness._program_env(cwd, {"PS1": prompt}))
        self.addCleanup(term.close)
        term.expect(prompt)
        term.send(self.binary + "\r")
        self.choose_the_song_on(term)
        self.wait_for_half_the_song(cwd, term.proc)
        self.assertFalse(term.attrs()[3] & termios.ECHO, "typed keys are echoed")

        term.send("\x1a")
        term.expect("Stopped")
        term.expect(prompt)
        self.assertEqual(term.attrs(), term.before)
        term.send("echo shown-at-the-shell\r")
        term.expect("echo shown-at-the-shell")  # the shell's input is echoed again

        term.send("fg\r")
        deadline = time.monotonic() + 10
        while term.attrs()[3] & termios.ECHO:
            self.assertLess(time.monotonic(), deadline, "the download's input is not quiet again")
            time.sleep(0.05)
        term.expect(DOWNLOADED.format("慢歌", "甲"), timeout=30)
        term.expect(PAUSE_PROMPT)
        term.send("x")
        term.expect(CHOICE_PROMPT)
        term.send("3\r")
        term.expect(prompt)
        self.assertEqual(term.attrs(), term.before)
        term.send("exit\r")
        self.assertEqual(term.wait().rc, 0)
        with open(os.path.join(cwd, SONG_FILE), "rb") as f:
            self.assertEqual(f.read(), media_bytes(SONG[1]))

    @skip_under_wine("wine delivers Ctrl-C whatever a POSIX parent set its SIGINT to; "
                     "SIGHUP has no Windows meaning")
    def test_a_signal_the_program_was_told_to_ignore_stays_ignored(self):
        cwd = os.path.join(self.cwd, "nohup")
        with inherited(signal.SIGHUP, signal.SIG_IGN):
            proc = self.start_slow_download(cwd, stall_seconds=2)
        proc.send_signal(signal.SIGHUP)
        out = proc.stdout.read().decode("utf-8")
        proc.wait(timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(SONG_FILE + "下载完成！", out)
        self.assertEqual(sorted(os.listdir(cwd)), ["163.db", SONG_FILE])
        with open(os.path.join(cwd, SONG_FILE), "rb") as f:
            self.assertEqual(f.read(), media_bytes(SONG[1]))
