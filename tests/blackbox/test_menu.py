"""The menu and its console dialogue, driven as a user would: through a pipe
and on a terminal."""

import contextlib
import fcntl
import os
import signal
import tempfile
import termios
import time
import unittest

from harness import (ARTIST_PROMPT, CANCELLED, CATEGORIES, CHOICE_PROMPT, CONFIRM_PROMPT,
                     DB_CREATED, FOUND, LIST_LINE, MAIN_BANNER, NOT_FOUND, PAUSE_PROMPT,
                     SELECTION_PROMPT, SONG_PROMPT, WARNING_BANNER, WRONG_INPUT, BlackBoxTest)

START = MAIN_BANNER + CHOICE_PROMPT
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)


class ThroughAPipe(BlackBoxTest):
    def test_banner_and_choice_3(self):
        result = self.run_quavelin("3\n")
        self.assertEqual(result.raw, START.encode("utf-8"))
        self.assertEqual(result.rc, 0)
        self.assertNoLeftovers(result)

    def test_0_shows_the_banner_again(self):
        self.assertEqual(self.run_quavelin("0\n3\n").out, START + START)

    def test_invalid_choices_repeat_the_prompt_without_the_banner(self):
        # The last one is too large for any integer type.
        for line in ["4", "-1", "9", "2a", "二", "", "+", "２" * 30]:
            with self.subTest(line=line):
                result = self.run_quavelin(line + "\n3\n")
                self.assertEqual(result.out, START + WRONG_INPUT + CHOICE_PROMPT)
                self.assertEqual(result.rc, 0)

    def test_choice_lines_that_are_not_text(self):
        # Invalid UTF-8, a NUL byte after a valid choice, a megabyte of digits.
        for line in [b"\xff\xfe2", b"2\x00", b"9" * (1 << 20)]:
            with self.subTest(line=line[:8]):
                result = self.run_quavelin(line + b"\n3\n")
                self.assertEqual(result.out, START + WRONG_INPUT + CHOICE_PROMPT)
                self.assertEqual(result.rc, 0)

    def test_search_dialogue_for_2_with_spaces_and_full_width_two(self):
        # The song text goes to the search as typed: with its leading space it
        # matches only the second title.
        for line in [" 2 ", "２", "\u30002\u3000", "+2"]:
            with self.subTest(line=line):
                cwd = tempfile.mkdtemp(dir=self.cwd)
                self.make_catalogue([("歌", "1", "甲", "10"), (" 歌", "2", "甲", "10")],
                                    path=os.path.join(cwd, "163.db"))
                result = self.run_quavelin(line + "\n甲\n 歌\n\n3\n", cwd=cwd)
                self.assertEqual(result.out, START + ARTIST_PROMPT + SONG_PROMPT
                                 + FOUND.format(1) + LIST_LINE.format(1, " 歌", "甲")
                                 + SELECTION_PROMPT + CANCELLED + START)

    def test_answers_that_do_not_confirm_the_initialisation(self):
        for answer in ["N", "", "Yes", "y", " yes", "YES "]:
            with self.subTest(answer=answer):
                result = self.run_quavelin("1\n" + answer + "\n3\n")
                self.assertEqual(result.out, START + WARNING_BANNER + CONFIRM_PROMPT + START)
                self.assertEqual(self.requests(), [])
                self.assertEqual(os.listdir(self.cwd), [])

    def test_yes_and_YES_start_the_initialisation(self):
        for answer in ["YES", "yes"]:
            with self.subTest(answer=answer):
                open(self._log_path(), "w").close()
                result = self.run_quavelin("1\n" + answer + "\n3\n")
                self.assertTrue(result.out.startswith(START + WARNING_BANNER + CONFIRM_PROMPT))
                self.assertIn(DB_CREATED, result.out)
                self.assertTrue(result.out.endswith(START))
                self.assertEqual(sorted(r.target for r in self.requests()),
                                 sorted("/discover/artist/cat?id=%d" % n for n in CATEGORIES))
                self.assertEqual(result.rc, 0)

    def test_end_of_input_at_every_prompt_ends_with_status_0(self):
        cases = [
            ("", START),
            ("0\n", START + START),
            ("1\n", START + WARNING_BANNER + CONFIRM_PROMPT),
            ("2\n", START + ARTIST_PROMPT),
            ("2\n甲\n", START + ARTIST_PROMPT + SONG_PROMPT),
        ]
        for stdin, shown in cases:
            with self.subTest(stdin=stdin):
                result = self.run_quavelin(stdin, timeout=30)
                self.assertEqual(result.out, shown + "\n")
                self.assertEqual(result.rc, 0)
                self.assertNoLeftovers(result)


class NonBlockingConsole(BlackBoxTest):
    """A parent may hand over its pipes with O_NONBLOCK set: no input yet and
    no room yet both mean wait."""

    def test_input_that_comes_late(self):
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)
        proc = self.start_quavelin(stdin=read_end)
        os.close(read_end)
        with contextlib.suppress(BrokenPipeError):  # a program that ended early
            for line in [b"0\n", b"3\n"]:
                time.sleep(0.5)
                os.write(write_end, line)
        os.close(write_end)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(out.decode("utf-8"), START + START, err)
        self.assertEqual(proc.returncode, 0)

    def test_output_read_slowly_loses_nothing(self):
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
        proc = self.start_quavelin(stdout=write_end)
        os.close(write_end)
        proc.stdin.write(b"0\n" * 100 + b"3\n")
        proc.stdin.close()
        time.sleep(0.5)
        out = b""
        with os.fdopen(read_end, "rb", buffering=0) as reader:
            while chunk := reader.read(1024):
                out += chunk
                time.sleep(0.005)
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual(out.decode("utf-8"), START * 101)


class OnATerminal(BlackBoxTest):
    def test_dialogue_with_echo(self):
        result = self.run_on_terminal([(CHOICE_PROMPT, "9\r"),
                                       (WRONG_INPUT + CHOICE_PROMPT, "0\r"),
                                       (CHOICE_PROMPT, "3\r")])
        self.assertEqual(result.out, START + "9\n" + WRONG_INPUT + CHOICE_PROMPT + "0\n"
                         + START + "3\n")
        self.assertEqual(result.rc, 0)

    def test_end_of_input_on_a_terminal(self):
        result = self.run_on_terminal([(CHOICE_PROMPT, "\x04")])
        self.assertEqual(result.out, START + "\n")
        self.assertEqual(result.rc, 0)

    def test_pause_takes_one_key_and_restores_the_terminal(self):
        self.make_catalogue([("歌", "1", "甲", "10")])
        result = self.run_on_terminal([(CHOICE_PROMPT, "2\r"), (ARTIST_PROMPT, "无人\r"),
                                       (SONG_PROMPT, "\r"), (PAUSE_PROMPT, "x"),
                                       (CHOICE_PROMPT, "3\r")])
        self.assertEqual(result.rc, 0)
        self.assertIn(NOT_FOUND + PAUSE_PROMPT, result.out)
        # The key is taken without echo and without waiting for a line end.
        after_pause = result.out.split(PAUSE_PROMPT, 1)[1]
        self.assertNotIn("x", after_pause)
        self.assertTrue(after_pause.rstrip("\n").endswith(START + "3"))
        self.assertEqual(result.attrs_after, result.attrs_before)

    def test_terminal_restored_when_a_signal_ends_the_pause(self):
        # Signals whose default action ends the program, with and without a
        # core dump; each still ends it, by that signal.
        self.make_catalogue([("歌", "1", "甲", "10")])
        for sig in [signal.SIGINT, signal.SIGPIPE, signal.SIGUSR1, signal.SIGALRM,
                    signal.SIGXCPU, signal.SIGABRT, signal.SIGRTMIN + 2]:
            with self.subTest(signal=sig):
                term = self.start_on_terminal()
                for wait_for, keys in [(CHOICE_PROMPT, "2\r"), (ARTIST_PROMPT, "无人\r"),
                                       (SONG_PROMPT, "\r")]:
                    term.expect(wait_for)
                    term.send(keys)
                term.expect(PAUSE_PROMPT)
                deadline = time.monotonic() + 5
                while term.attrs()[3] & termios.ICANON and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertFalse(term.attrs()[3] & termios.ICANON, "the pause took no single keys")
                term.proc.send_signal(sig)
                result = term.wait()
                self.assertEqual(result.rc, -sig)
                self.assertEqual(result.attrs_after, term.before)

if __name__ == "__main__":
    unittest.main()
