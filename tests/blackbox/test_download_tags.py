"""What a downloaded song holds besides its audio: an ID3v2.3 tag with its
title, artist, page and lyrics when it is MPEG audio, and its lyrics in an
.lrc beside it. The tags are read back by an independent reader (mutagen,
Debian's python3-mutagen) and by their bytes."""

import glob
import os
import shutil
import signal
import subprocess
import time

from harness import (ALL_DONE, DOWNLOADED, ENDED_BY_CTRL_C, MEDIA_HOST, SELECTION_PROMPT,
                     SERVICE_HOST, BlackBoxTest, lyric_target, lyric_text, media_kind_parts,
                     media_path)

LYRIC_FAILED = "{0}-{1}.lrc歌词下载失败：{2}\n"

# foreign_lyric_text with translation_text, as a player reads the .lrc: each
# translated line under its own, with its time tags; the credits, the
# interlude and the translator's line as they were, the translation of a
# time the lyrics lack left out.
TRANSLATED_LRC = ("[00:00.00] 作词 : 誰か\n[00:01.00] 作曲 : 誰か\n"
                  "[00:12.340]君の名前 {0}\n[00:12.340]你的名字 {0}\n"
                  "[00:15.67][01:05.67]空が青い\n[00:15.67][01:05.67]天空很蓝\n"
                  "[00:20.00]\n"
                  "[00:21.5]さようなら\n[00:21.5]再见\n")


def mutagen_fields(path):
    """{frame id: text} as mutagen-inspect prints a file's tag (the first
    line of each frame)."""
    reader = shutil.which("mutagen-inspect")
    if reader is None:
        raise AssertionError("mutagen-inspect missing: install python3-mutagen")
    out = subprocess.run([reader, path], capture_output=True, check=True).stdout.decode("utf-8")
    fields = {}
    for line in out.splitlines():
        key, sep, value = line.partition("=")
        if sep and len(key) == 4 and key.isalnum() and key not in fields:
            fields[key] = value
    return fields, out


def utf16_text_frame(raw, frame_id):
    """Whether the tag's text frame is in UTF-16 with a byte-order mark."""
    at = raw.find(frame_id.encode("ascii"))
    return at > 0 and raw[at + 10] == 1 and raw[at + 11:at + 13] in (b"\xff\xfe", b"\xfe\xff")


class TagsAndLyrics(BlackBoxTest):
    def read(self, name):
        with open(os.path.join(self.cwd, name), "rb") as f:
            return f.read()

    def assertTagged(self, name, song, artist, song_id, kind, lyrics):
        own_tag, rest = media_kind_parts(kind, song_id)
        raw = self.read(name)
        self.assertEqual(raw[:4], b"ID3\x03", name)
        size = 10 + sum(b << (7 * (3 - i)) for i, b in enumerate(raw[6:10]))
        self.assertEqual(raw[size:], rest, name)  # everything after the answer's own tag
        fields, shown = mutagen_fields(os.path.join(self.cwd, name))
        self.assertEqual(fields.get("TIT2"), song, shown)
        self.assertEqual(fields.get("TPE1"), artist, shown)
        self.assertEqual(fields.get("WOAF"), "https://%s/song?id=%s" % (SERVICE_HOST, song_id))
        self.assertTrue(utf16_text_frame(raw[:size], "TIT2") and
                        utf16_text_frame(raw[:size], "TPE1"), name)
        if lyrics:
            # Language "chi", an empty description, the text as the service gave it.
            self.assertIn("\nUSLT==chi=" + lyrics + "\n", shown)
        else:
            self.assertNotIn("USLT=", shown)
        return fields, shown

    def test_one_song_gets_its_tag_merged_and_its_lyrics_twice(self):
        self.make_catalogue([("晴天", "186016", "周杰伦", "6452")])
        # A song the service has no details of.
        self.set_scenario({"media_kind": {"186016": "mpeg_v23"},
                           "lyrics": {"186016": "lyric"}, "details": {"186016": "absent"}})

        result = self.run_quavelin("2\n周杰伦\n晴天\n1\n\n3\n")

        self.assertEqual(result.rc, 0)
        self.assertIn(DOWNLOADED.format("晴天", "周杰伦"), result.out)
        self.assertNotIn("歌词下载失败", result.out)
        self.assertEqual(sorted(os.listdir(self.cwd)), ["163.db", "晴天-周杰伦.lrc", "晴天-周杰伦.mp3"])
        fields, shown = self.assertTagged("晴天-周杰伦.mp3", "晴天", "周杰伦", "186016", "mpeg_v23",
                                          lyric_text("186016"))
        # The answer's own frames stay: album, year, cover; its link is ours now.
        self.assertEqual(fields.get("TALB"), "旧专辑", shown)
        self.assertIn("2003", fields.get("TYER", fields.get("TDRC", "")), shown)
        self.assertIn("APIC=", shown)
        self.assertEqual(self.read("晴天-周杰伦.lrc"), lyric_text("186016").encode("utf-8"))

    def test_a_foreign_song_gets_its_translation_under_each_line(self):
        self.make_catalogue([("君の名は", "701", "歌手", "7"), ("苹果", "702", "歌手", "7")])
        self.set_scenario({"media_kind": {"701": "mpeg", "702": "m4a"},
                           "lyrics": {"default": "translated"}})

        result = self.run_quavelin("2\n歌手\n\n0\n\n3\n")

        self.assertEqual(result.rc, 0)
        self.assertIn(DOWNLOADED.format("君の名は", "歌手") + DOWNLOADED.format("苹果", "歌手")
                      + ALL_DONE, result.out)
        self.assertTagged("君の名は-歌手.mp3", "君の名は", "歌手", "701", "mpeg",
                          TRANSLATED_LRC.format("701"))
        for name, song_id in (("君の名は", "701"), ("苹果", "702")):
            self.assertEqual(self.read(name + "-歌手.lrc"),
                             TRANSLATED_LRC.format(song_id).encode("utf-8"))

    def test_download_all_of_every_kind_with_every_lyric_answer(self):
        # (name, id, media kind, lyric kind or fault, tagged, .lrc, failure reason)
        songs = [
            ("无标签", "501", "mpeg", "lyric", True, True, None),
            ("新标签", "502", "mpeg_v24", "nolyric", True, False, None),
            ("尾标签", "503", "mpeg_v1", "uncollected", True, False, None),
            ("苹果", "504", "m4a", "lyric", False, True, None),
            ("无损", "505", "flac", "empty", False, False, None),
            ("假标签", "506", "id3_junk", "none", False, False, None),
            ("歌词坏了", "507", "mpeg", {"status": 503}, True, False, "服务器返回 HTTP 503"),
            ("不是JSON", "508", "mpeg", "not_json", True, False, "服务器返回的歌词不是JSON"),
            ("被拒", "509", "mpeg", "refused", True, False, "服务器返回的歌词状态码为-460"),
            ("太长", "510", "mpeg", "large", True, False, "回答过大（超过1048576字节）"),
            ("没有词", "511", "mpeg", {"status": 404}, True, False, "服务器返回 HTTP 404"),
        ]
        artist = "歌手"
        self.make_catalogue([(s[0], s[1], artist, "9") for s in songs])
        # A song without lyrics leaves an .lrc of its name as it was.
        with open(os.path.join(self.cwd, "新标签-歌手.lrc"), "wb") as f:
            f.write(b"earlier")
        self.set_scenario({
            "media_kind": {s[1]: s[2] for s in songs},
            "lyrics": {s[1]: s[3] for s in songs if isinstance(s[3], str)},
            "faults": {lyric_target(s[1]): s[3] for s in songs if isinstance(s[3], dict)},
        })

        result = self.run_quavelin("2\n歌手\n\n0\n\n3\n")

        self.assertEqual(result.rc, 0)
        expected = ""
        for name, _, _, _, _, _, reason in songs:
            expected += DOWNLOADED.format(name, artist)
            if reason:
                expected += LYRIC_FAILED.format(name, artist, reason)
        self.assertIn(expected + ALL_DONE, result.out)
        lrc_files = {"新标签-歌手.lrc"}
        for name, song_id, kind, lyric, tagged, lrc, _ in songs:
            with self.subTest(song=name):
                file_name = "%s-%s.mp3" % (name, artist)
                if tagged:
                    self.assertTagged(file_name, name, artist, song_id, kind,
                                      lyric_text(song_id) if lrc else None)
                else:
                    self.assertEqual(self.read(file_name), b"".join(media_kind_parts(kind, song_id)))
                if lrc:
                    lrc_files.add("%s-%s.lrc" % (name, artist))
                    self.assertEqual(self.read("%s-%s.lrc" % (name, artist)),
                                     lyric_text(song_id).encode("utf-8"))
        self.assertEqual({n for n in os.listdir(self.cwd) if n.endswith(".lrc")}, lrc_files)
        self.assertEqual(self.read("新标签-歌手.lrc"), b"earlier")
        self.assertEqual(glob.glob(os.path.join(self.cwd, ".song-*")), [])

    def test_a_song_that_fails_gets_no_lyrics(self):
        self.make_catalogue([("断了", "601", "乙", "1")])
        self.set_scenario({"media_kind": {"601": "mpeg"}, "lyrics": {"601": "lyric"},
                           "faults": {MEDIA_HOST + media_path("601"): {"status": 404}}})

        result = self.run_quavelin("2\n乙\n\n1\n\n3\n")

        self.assertIn("断了-乙.mp3下载失败：服务器返回 HTTP 404\n", result.out)
        self.assertNotIn("歌词", result.out)
        self.assertEqual(os.listdir(self.cwd), ["163.db"])

    def test_ctrl_c_during_the_lyric_request_leaves_no_file(self):
        self.make_catalogue([("慢词", "602", "丙", "1")])
        self.set_scenario({"lyrics": {"602": "lyric"},
                           "faults": {lyric_target("602"): {"stall": 60}}})
        proc = self.start_quavelin()
        proc.stdin.write("2\n丙\n\n1\n\n3\n".encode("utf-8"))
        proc.stdin.close()
        self.wait_for_request(target=lyric_target("602"))
        time.sleep(0.3)
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=10)
        self.assertEqual(proc.returncode, ENDED_BY_CTRL_C)
        self.assertEqual(os.listdir(self.cwd), ["163.db"])
        self.assertEqual(self.requests(host=MEDIA_HOST), [])
