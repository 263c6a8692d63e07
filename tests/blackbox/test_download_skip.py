"""Which songs "download all" fetches: one file is one song, even when two
entries of the list write the same file; a copy that is cut short is fetched
again, while one re-tagged by another program or with a large tag is not;
and a file of the song's name that is no regular file blocks nothing."""

import os
import struct

from harness import ALL_DONE, DOWNLOADED, SELECTION_PROMPT, UNDER_WINE, media_target
from test_download_batch import SKIPPED, BatchChecks
from test_download_faults import file_name
from test_search import PAUSED, listing


def tag_frames(data):
    """(the frames of the v2.3 tag at the start of `data` as (id, bytes),
    the bytes after the tag)."""
    size = sum(b << (7 * (3 - i)) for i, b in enumerate(data[6:10]))
    frames, at = [], 10
    while at + 10 <= 10 + size and data[at] != 0:
        length = struct.unpack(">I", data[at + 4:at + 8])[0]
        frames.append((data[at:at + 4].decode("ascii"), data[at:at + 10 + length]))
        at += 10 + length
    return frames, data[10 + size:]


def v23_tag(frames):
    body = b"".join(frames)
    return b"ID3\x03\x00\x00" + bytes([(len(body) >> s) & 0x7F for s in (21, 14, 7, 0)]) + body


class OneFileOneSong(BatchChecks):
    def media_requests(self, song_id):
        return len(self.requests(target=media_target(song_id)))

    def read(self, song):
        with open(os.path.join(self.cwd, file_name(song)), "rb") as f:
            return f.read()

    def test_the_same_song_twice_and_two_ids_with_one_name(self):
        twice, other = ("同歌", "941", "甲", "1"), ("别的", "942", "甲", "1")
        first, second = ("重名", "943", "乙", "2"), ("重名", "944", "乙", "2")
        songs = [twice, other, twice, first, second]
        self.make_catalogue(songs)
        # The first of each pair still arrives when the second could start.
        self.set_scenario({"media_delay": {"941": 0.6, "943": 0.6},
                           "media_size": {"943": 30000, "944": 40000, "default": 20000},
                           "lyrics": {"default": "lyric"}})

        result = self.search("", "", "0", "")

        self.assertEqual(self.said(result), listing(songs) + SELECTION_PROMPT
                         + DOWNLOADED.format("同歌", "甲") + DOWNLOADED.format("别的", "甲")
                         + SKIPPED.format("同歌", "甲") + DOWNLOADED.format("重名", "乙")
                         + DOWNLOADED.format("重名", "乙") + ALL_DONE + PAUSED)
        self.assertEqual([self.media_requests(i) for i in ("941", "942", "943", "944")],
                         [1, 1, 1, 1])
        # The later of the two ids, as one after another would leave it.
        self.assertSong(self.cwd, second, 40000)
        self.assertIn(b"/song?id=944", tag_frames(self.read(second))[0][2][1])

    def test_a_cut_copy_is_fetched_again_a_retagged_one_and_a_large_tag_are_not(self):
        songs = [("半首", "951", "丙", "1"), ("只有标签", "952", "丙", "1"),
                 ("重新标记", "953", "丙", "1"), ("大封面", "954", "丙", "1")]
        self.make_catalogue(songs)
        self.set_scenario({"media_size": {"default": 60000}, "lyrics": {"default": "lyric"}})
        self.assertDownloads(self.search("", "", "0", ""), songs, [True] * 4)
        copies = [self.read(s) for s in songs]
        tags = [tag_frames(c) for c in copies]
        cut = {songs[0]: copies[0][:len(copies[0]) - 30000],
               songs[1]: copies[1][:len(copies[1]) - 60000]}
        # Another program's tags: one without the size, one with 5 MiB more.
        frames, audio = tags[2]
        retagged = v23_tag([f for i, f in frames if i != "TSIZ"]) + audio
        frames, audio = tags[3]
        large = v23_tag([b"PRIV" + struct.pack(">IH", 5 << 20, 0) + bytes(5 << 20)]
                        + [f for _, f in frames]) + audio
        for song, data in [*cut.items(), (songs[2], retagged), (songs[3], large)]:
            with open(os.path.join(self.cwd, file_name(song)), "wb") as f:
                f.write(data)
        open(self._log_path(), "w").close()

        result = self.search("", "", "0", "")

        self.assertEqual(self.said(result), listing(songs) + SELECTION_PROMPT
                         + DOWNLOADED.format("半首", "丙") + DOWNLOADED.format("只有标签", "丙")
                         + SKIPPED.format("重新标记", "丙") + SKIPPED.format("大封面", "丙")
                         + ALL_DONE + PAUSED)
        self.assertEqual([self.media_requests(s[1]) for s in songs], [1, 1, 0, 0])
        self.assertEqual([self.read(s) for s in songs], copies[:2] + [retagged, large])

    def test_a_fifo_of_the_songs_name_keeps_nothing_waiting(self):
        songs = [("管道", "961", "丁", "1"), ("后面", "962", "丁", "1")]
        self.make_catalogue(songs)
        os.mkfifo(os.path.join(self.cwd, file_name(songs[0])))
        self.set_scenario({"media_size": {"default": 20000}})

        # Wine cannot give a file the name of a FIFO: the song fails there
        # with the usual line, and the next goes on.
        arrived = [not UNDER_WINE, True]
        self.assertDownloads(self.search("", "", "0", "", timeout=60), songs, arrived)

        for song, whole in zip(songs, arrived):
            if whole:
                self.assertSong(self.cwd, song, 20000)
