"""A download's status line: redrawn in place on a terminal while a slow song
arrives, fitted to the terminal's width, gone once the song ends; never
written when the output is no terminal. Neither keys typed meanwhile nor a
terminal that narrows or stops its output (Ctrl-S) leave anything of it on the
screen or cost a song."""

import base64
import fcntl
import os
import re
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import unicodedata
import unittest

from harness import (ALL_DONE, ARTIST_PROMPT, CHOICE_PROMPT, DOWNLOADED, FOUND, LIST_LINE,
                     MAIN_BANNER, PAUSE_PROMPT, SELECTION_PROMPT, SONG_PROMPT, BlackBoxTest,
                     det_bytes, media_path, skip_under_wine)

START = MAIN_BANNER + CHOICE_PROMPT
DRAW = re.compile(rb"\r([^\r\n]*)\x1b\[K")


def final_screen(raw):
    """The text a terminal shows after `raw` (line ends already "\\n"): a
    carriage return goes back to the start of the line, ESC [ K erases from the
    cursor to the end of the line, other text overwrites from the cursor on."""
    text = raw.decode("utf-8", "replace")
    lines, line, col, i = [], [], 0, 0
    while i < len(text):
        if text.startswith("\x1b[K", i):
            del line[col:]
            i += 3
            continue
        c = text[i]
        i += 1
        if c == "\n":
            lines.append("".join(line))
            line, col = [], 0
        elif c == "\r":
            col = 0
        else:
            line[col:col + 1] = [c]
            col += 1
    lines.append("".join(line))
    return "\n".join(lines)


def draws(raw):
    """The texts of the status lines drawn, in order (erasures left out)."""
    return [m.decode("utf-8") for m in DRAW.findall(raw) if m]


def columns(text):
    return sum(0 if unicodedata.combining(c) else
               2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


class TmuxPane:
    """The program in a tmux pane: a real terminal's screen, which rewraps its
    lines when it narrows, as most terminal emulators do."""

    def __init__(self, test, binary, cwd, columns, rows=24):
        self.socket = os.path.join(tempfile.mkdtemp(prefix="quavelin-tmux-"), "socket")
        test.addCleanup(shutil.rmtree, os.path.dirname(self.socket), ignore_errors=True)
        self.env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": cwd, "LANG": "C.UTF-8"}
        self.tmux("new-session", "-d", "-x", str(columns), "-y", str(rows), "-c", cwd, binary)
        test.addCleanup(self.tmux, "kill-server", check=False)

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-f", "/dev/null", "-S", self.socket, *args],
                              env=self.env, check=check, capture_output=True,
                              text=True).stdout

    def screen(self):
        """The pane's lines from the start of its history, each wrapped line
        joined again, without trailing blanks."""
        lines = self.tmux("capture-pane", "-p", "-J", "-S", "-").split("\n")
        return "\n".join(line.rstrip() for line in lines).rstrip("\n")

    def expect(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while text not in self.screen():
            if time.monotonic() > deadline:
                raise AssertionError("tmux: %r not seen; screen:\n%s" % (text, self.screen()))
            time.sleep(0.05)

    def expect_match(self, pattern, timeout=30):
        deadline = time.monotonic() + timeout
        while not re.search(pattern, self.screen()):
            if time.monotonic() > deadline:
                raise AssertionError("tmux: /%s/ not seen; screen:\n%s" % (pattern, self.screen()))
            time.sleep(0.02)

    def send(self, keys):
        self.tmux("send-keys", "-l", keys)

    def resize(self, columns):
        self.tmux("resize-window", "-x", str(columns))


class ProgressTest(BlackBoxTest):
    maxDiff = None
    def slow_songs(self, songs, size=240000, chunk=20000, seconds=0.12, path=None, **fault):
        """A catalogue of (song, id, artist) whose media arrive `chunk` bytes at
        a time, `seconds` apart."""
        self.make_catalogue([(song, song_id, art, "1") for song, song_id, art in songs], path=path)
        body = base64.b64encode(det_bytes(size)).decode("ascii")
        self.set_scenario({
            "media": {song_id: {"body_b64": body} for _, song_id, _ in songs},
            "faults": {media_path(song_id): dict(fault, pace=[chunk, seconds])
                       for _, song_id, _ in songs}})

    def dialogue(self, artist, song, selection):
        return [(CHOICE_PROMPT, "2\r"), (ARTIST_PROMPT, artist + "\r"),
                (SONG_PROMPT, song + "\r"), (SELECTION_PROMPT, selection + "\r")]

    def test_one_song_redraws_in_place_then_leaves_only_the_completion_line(self):
        self.slow_songs([("晴天", "186016", "周杰伦")])

        result = self.run_on_terminal(self.dialogue("周杰伦", "晴天", "1")
                                      + [(PAUSE_PROMPT, "x"), (CHOICE_PROMPT, "3\r")])

        self.assertEqual(result.rc, 0)
        shown = draws(result.raw)
        self.assertGreaterEqual(len(shown), 2, result.raw)
        for text in shown:
            self.assertRegex(text, r"^晴天-周杰伦  0\.\d/0\.2 MiB  \d{1,3}%  \d+ KiB/s$")
            self.assertLess(columns(text), 80)
        percents = [int(re.search(r"(\d+)%", text).group(1)) for text in shown]
        self.assertEqual(percents, sorted(percents))
        # The last drawing is erased in the same write as the completion line.
        self.assertIn(b"\x1b[K\r\x1b[K" + DOWNLOADED.format("晴天", "周杰伦").encode(), result.raw)
        self.assertEqual(final_screen(result.raw),
                         START + "2\n" + ARTIST_PROMPT + "周杰伦\n" + SONG_PROMPT + "晴天\n"
                         + FOUND.format(1) + LIST_LINE.format(1, "晴天", "周杰伦")
                         + SELECTION_PROMPT + "1\n" + DOWNLOADED.format("晴天", "周杰伦")
                         + PAUSE_PROMPT + "\n" + START + "3\n")

    def test_download_all_shows_the_batch_and_leaves_only_its_lines(self):
        songs = [("晴天", "1", "周杰伦"), ("七里香", "2", "周杰伦"), ("稻香", "3", "周杰伦"),
                 ("青花瓷", "4", "周杰伦")]
        self.slow_songs(songs, size=120000)

        result = self.run_on_terminal(self.dialogue("周杰伦", "", "0")
                                      + [(PAUSE_PROMPT, "x"), (CHOICE_PROMPT, "3\r")])

        self.assertEqual(result.rc, 0)
        shown = draws(result.raw)
        self.assertGreaterEqual(len(shown), 2, result.raw)
        for text in shown:
            self.assertRegex(text, r"^已处理 [0-3]/4  \d+\.\d MiB  \d+(\.\d)? [KM]iB/s$")
        ended = [int(re.search(r"(\d)/4", text).group(1)) for text in shown]
        self.assertEqual(ended, sorted(ended))
        # The songs' lines in list order, and nothing of the status line left.
        self.assertTrue(final_screen(result.raw).endswith(
            SELECTION_PROMPT + "0\n" + "".join(DOWNLOADED.format(song, art) for song, _, art in songs)
            + ALL_DONE + PAUSE_PROMPT + "\n" + START + "3\n"), final_screen(result.raw))

    def test_many_small_pieces_redraw_at_most_ten_times_a_second(self):
        self.slow_songs([("晴天", "186016", "周杰伦")], chunk=1000, seconds=0.005)
        term = self.start_on_terminal()
        for wait_for, keys in self.dialogue("周杰伦", "晴天", "1"):
            term.expect(wait_for)
            term.send(keys)
        started = time.monotonic()
        term.expect(DOWNLOADED.format("晴天", "周杰伦"))
        elapsed = time.monotonic() - started
        term.expect(PAUSE_PROMPT)
        term.send("x")
        term.expect(CHOICE_PROMPT)
        term.send("3\r")
        result = term.wait()

        shown = draws(result.raw)
        self.assertGreaterEqual(len(shown), 2, result.raw)
        self.assertLessEqual(len(shown), elapsed * 10 + 1)

    def test_a_failed_song_leaves_only_its_failure_line(self):
        self.slow_songs([("晴天", "186016", "周杰伦")], truncate=100000)

        result = self.run_on_terminal(self.dialogue("周杰伦", "晴天", "1")
                                      + [(PAUSE_PROMPT, "x"), (CHOICE_PROMPT, "3\r")])

        self.assertEqual(result.rc, 0)
        self.assertGreaterEqual(len(draws(result.raw)), 2, result.raw)
        self.assertIn(b"\x1b[K\r\x1b[K" + "晴天-周杰伦.mp3下载失败：".encode(), result.raw)
        screen = final_screen(result.raw)
        after_selection = screen.split(SELECTION_PROMPT + "1\n", 1)[1]
        failure, rest = after_selection.split("\n", 1)
        self.assertTrue(failure.startswith("晴天-周杰伦.mp3下载失败："), failure)
        self.assertNotIn("MiB", failure)
        self.assertEqual(rest, PAUSE_PROMPT + "\n" + START + "3\n")

    def test_the_line_follows_the_terminal_width_as_it_changes(self):
        song, art = "Love Story (Taylor's Version)", "Taylor Swift"
        self.slow_songs([(song, "9", art)], seconds=0.15)
        term = self.start_on_terminal()
        for wait_for, keys in self.dialogue("Taylor", "Love", "1"):
            term.expect(wait_for)
            term.send(keys)
        term.expect(" MiB  ")
        fcntl.ioctl(term.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 30, 0, 0))
        term.expect(DOWNLOADED.format(song, art))
        term.expect(PAUSE_PROMPT)
        term.send("x")
        term.expect(CHOICE_PROMPT)
        term.send("3\r")
        result = term.wait()

        self.assertEqual(result.rc, 0)
        shown = draws(result.raw)
        self.assertTrue(shown[0].startswith(song + "-" + art + "  0."), shown[0])
        for text in shown:
            self.assertLess(columns(text), 80, text)
        # Once the terminal is 30 columns wide the name is cut to fit.
        self.assertRegex(shown[-1], r"^Love St[^ ]*\.\.\.  0\.\d/0\.2 MiB  \d+%$")
        self.assertLess(columns(shown[-1]), 30)
        self.assertNotIn("MiB", final_screen(result.raw))

    def test_keys_typed_during_downloads_change_neither_the_screen_nor_the_pause(self):
        self.slow_songs([("晴天", "1", "周杰伦"), ("七里香", "2", "周杰伦")], size=120000)
        term = self.start_on_terminal()
        for wait_for, keys in self.dialogue("周杰伦", "", "0"):
            term.expect(wait_for)
            term.send(keys)
        term.expect("已处理 0/2  ")
        term.send("x\r")
        term.expect(ALL_DONE + PAUSE_PROMPT)
        # What was typed before the pause asked does not answer it.
        with self.assertRaises(AssertionError):
            term.expect(CHOICE_PROMPT, timeout=1)
        term.send("y")
        term.expect(CHOICE_PROMPT)
        term.send("3\r")
        result = term.wait()

        self.assertEqual(result.rc, 0)
        self.assertEqual(final_screen(result.raw),
                         START + "2\n" + ARTIST_PROMPT + "周杰伦\n" + SONG_PROMPT + "\n"
                         + FOUND.format(2) + LIST_LINE.format(1, "晴天", "周杰伦")
                         + LIST_LINE.format(2, "七里香", "周杰伦") + SELECTION_PROMPT + "0\n"
                         + DOWNLOADED.format("晴天", "周杰伦") + DOWNLOADED.format("七里香", "周杰伦")
                         + ALL_DONE + PAUSE_PROMPT + "\n" + START + "3\n")
        self.assertEqual(result.attrs_after, result.attrs_before)

    @unittest.skipUnless(shutil.which("tmux"),
                         "tmux is not installed (./setup.sh --tests installs it)")
    @skip_under_wine("a tmux pane is no Windows console (wine puts a console of its own "
                     "between them)")
    def test_a_terminal_narrowed_mid_download_keeps_no_part_of_the_old_line(self):
        # (song, artist, the line to narrow under) with the terminal 80 wide
        cases = [
            # Some 70 columns, which take two rows at 40.
            ("Love Story (Taylor's Version)", "Taylor Swift",
             re.escape("Love Story (Taylor's Version)-Taylor Swift  0.")),
            # The name cut to 79 columns in all: "a" and 23 wide characters,
            # "...", two-digit percentage and three-digit speed. At 40 the 20th
            # wide character does not fit the first row's last column and
            # wraps early: three rows, not two.
            ("a" + "晴天" * 15, "周杰伦",
             re.escape("a" + "晴天" * 11 + "晴...  ") + r"0\.\d/0\.4 MiB  [1-9]\d%  \d{3} KiB/s"),
        ]
        for number, (song, art, before_narrowing) in enumerate(cases):
            with self.subTest(song=song):
                cwd = os.path.join(self.cwd, str(number))
                os.mkdir(cwd)
                self.slow_songs([(song, str(9 + number), art)], size=480000, seconds=0.15,
                                path=os.path.join(cwd, "163.db"))
                pane = TmuxPane(self, self.binary, cwd, columns=80)
                for wait_for, keys in self.dialogue(art, song[:4], "1"):
                    pane.expect(wait_for)
                    pane.send(keys)
                pane.expect_match(before_narrowing)
                pane.resize(40)
                pane.expect(PAUSE_PROMPT)

                self.assertEqual(pane.screen(),
                                 START + "2\n" + ARTIST_PROMPT + art + "\n" + SONG_PROMPT
                                 + song[:4] + "\n" + FOUND.format(1)
                                 + LIST_LINE.format(1, song, art) + SELECTION_PROMPT + "1\n"
                                 + DOWNLOADED.format(song, art) + PAUSE_PROMPT)

    def test_a_terminal_stopped_past_the_silence_limit_costs_no_song(self):
        # Ctrl-S holds the status line's drawing, and so the download, for
        # longer than the 30 seconds after which a silent server is given up.
        self.slow_songs([("晴天", "186016", "周杰伦")], size=2000, chunk=1000, seconds=0.5)
        term = self.start_on_terminal()
        for wait_for, keys in self.dialogue("周杰伦", "晴天", "1"):
            term.expect(wait_for)
            term.send(keys)
        term.send("\x13")
        time.sleep(35)
        term.send("\x11")
        term.expect(PAUSE_PROMPT, timeout=10)
        term.send("x")
        term.expect(CHOICE_PROMPT)
        term.send("3\r")
        result = term.wait()

        self.assertEqual(result.rc, 0)
        self.assertEqual(final_screen(result.raw),
                         START + "2\n" + ARTIST_PROMPT + "周杰伦\n" + SONG_PROMPT + "晴天\n"
                         + FOUND.format(1) + LIST_LINE.format(1, "晴天", "周杰伦")
                         + SELECTION_PROMPT + "1\n" + DOWNLOADED.format("晴天", "周杰伦")
                         + PAUSE_PROMPT + "\n" + START + "3\n")
        with open(os.path.join(self.cwd, "晴天-周杰伦.mp3"), "rb") as f:
            self.assertEqual(f.read(), det_bytes(2000))

    def test_through_a_pipe_nothing_but_the_usual_lines_is_written(self):
        self.slow_songs([("晴天", "186016", "周杰伦")])

        result = self.run_quavelin("2\n周杰伦\n晴天\n1\n\n3\n")

        self.assertEqual(result.rc, 0)
        self.assertEqual(result.out,
                         START + ARTIST_PROMPT + SONG_PROMPT + FOUND.format(1)
                         + LIST_LINE.format(1, "晴天", "周杰伦") + SELECTION_PROMPT
                         + DOWNLOADED.format("晴天", "周杰伦") + PAUSE_PROMPT + "\n" + START)


if __name__ == "__main__":
    unittest.main()
