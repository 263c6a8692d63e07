"""A signal that ends the program while a song is being written: the
temporary file goes with it, and the program still ends by that signal."""

import contextlib
import glob
import os
import resource
import signal
import time

from harness import MEDIA_HOST, BlackBoxTest, media_bytes, media_path

SONG = ("慢歌", "301", "甲", "1")
SONG_FILE = "慢歌-甲.mp3"
HALF = len(media_bytes(SONG[1])) // 2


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
    def start_slow_download(self, cwd, stall_seconds):
        """Starts downloading, in its own directory under self.cwd, a song
        that stops halfway for a while; returns the process once half the song
        is in its temporary file."""
        os.mkdir(cwd)
        self.make_catalogue([SONG], path=os.path.join(cwd, "163.db"))
        self.set_scenario({"faults": {
            MEDIA_HOST + media_path(SONG[1]): {"stall_after_bytes": [HALF, stall_seconds]}}})
        proc = self.start_quavelin(cwd=cwd)
        proc.stdin.write("2\n\n\n1\n\n3\n".encode("utf-8"))
        proc.stdin.close()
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

    def test_an_ending_signal_removes_the_temporary_file_and_ends_the_program_by_it(self):
        for sig in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT,
                    signal.SIGPIPE]:
            with self.subTest(signal=sig.name), no_core_files():
                cwd = os.path.join(self.cwd, sig.name)
                proc = self.start_slow_download(cwd, stall_seconds=60)
                proc.send_signal(sig)
                proc.wait(timeout=10)
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(os.listdir(cwd), ["163.db"])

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
