"""Answers whose own ID3v2 tag is made to hurt: chapters nested until the
stack of a reader that follows them is gone, a compressed frame that inflates
to 256 MiB. Each song arrives as any other, with the answer's readable frames
and a file no larger than the answer and our own frames."""

import os
import struct
import zlib

from harness import fake_service
from test_download_faults import DownloadChecks, b64, file_name
from test_download_tags import mutagen_fields

AUDIO = fake_service.mpeg_frames(24, 7)
# Our frames (title, artist, link, size) and the room TagLib leaves after them.
OURS = 4096


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def frame(frame_id, body, flags=0):
    return frame_id.encode("ascii") + struct.pack(">IH", len(body), flags) + body


def tag(frames):
    return b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames


ALBUM = frame("TALB", b"\x00Album")


def nested_chapters(depth):
    """Chapters, each holding the next: 28 bytes a level."""
    head = b"c\x00" + bytes(16)
    return b"".join(b"CHAP" + struct.pack(">I", len(head) + 28 * level) + b"\x00\x00" + head
                    for level in reversed(range(depth)))


def inflating_frame(size):
    """One zlib-compressed frame (flag 0x0080) of `size` zero bytes."""
    packer = zlib.compressobj(9)
    zeros = bytes(1 << 20)
    packed = b"".join(packer.compress(zeros) for _ in range(size >> 20)) + packer.flush()
    return frame("PRIV", struct.pack(">I", size) + packed, 0x0080)


class HostileTags(DownloadChecks):
    def test_nested_chapters_and_an_inflating_frame_cost_nothing(self):
        songs = [("章节", "711", "甲", "1"), ("炸弹", "712", "甲", "1")]
        bodies = {"711": tag(nested_chapters(20000) + ALBUM) + AUDIO,
                  "712": tag(inflating_frame(256 << 20) + ALBUM) + AUDIO}
        self.make_catalogue(songs)
        # Songs the service has no details of: what the file holds is the
        # answer's own and ours alone.
        self.set_scenario({"media": {i: {"body_b64": b64(b)} for i, b in bodies.items()},
                           "details": {i: "absent" for i in bodies}})

        self.assertDownloads(self.search("", "", "0", ""), songs, [True, True])

        self.assertEqual(sorted(os.listdir(self.cwd)),
                         sorted(["163.db"] + [file_name(s) for s in songs]))
        for song in songs:
            path = os.path.join(self.cwd, file_name(song))
            with open(path, "rb") as f:
                saved = f.read()
            self.assertLessEqual(len(saved), len(bodies[song[1]]) + OURS, song)
            self.assertTrue(saved.endswith(AUDIO), song)
            fields, shown = mutagen_fields(path)
            self.assertEqual(fields.get("TIT2"), song[0], shown)
            self.assertEqual(fields.get("TALB"), "Album", shown)
            self.assertNotIn("CHAP", shown)
            self.assertNotIn("PRIV", shown)
