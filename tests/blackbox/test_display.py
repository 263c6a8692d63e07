"""Names from the service reach the screen without their control characters:
the search listing, the completion line and the crawl's storing lines show
each one as "_", while the catalogue and the file name keep their own rules."""

import os

from harness import (CHOICE_PROMPT, DOWNLOADED, LIST_LINE, MAIN_BANNER, SELECTION_PROMPT,
                     SONG_PROMPT, STORING, BlackBoxTest, artist_page, category_page, media_bytes,
                     shown)
from test_search import FOUND, PAUSED

# An escape sequence that would clear the screen, the one-character form of
# its introducer (U+009B), and a carriage return and a line feed that would
# fake a line of their own.
SONG = "晴天\x1b[2J\u009b31m\r下载完成！\n假行"
ARTIST = "周\x1b]0;title\x07杰伦\u0085"
SONG_SHOWN = "晴天_[2J_31m_下载完成！_假行"
ARTIST_SHOWN = "周_]0;title_杰伦_"
FILE_NAME = SONG_SHOWN + "-" + ARTIST_SHOWN + ".mp3"


class Display(BlackBoxTest):
    def test_search_listing_and_completion_line(self):
        work = os.path.join(self.cwd, "work")
        os.mkdir(work)
        self.make_catalogue([(SONG, "61", ARTIST, "6452")], path=os.path.join(work, "163.db"))

        result = self.run_quavelin("2\n\n\n1\n\n3\n".encode("utf-8"), cwd=work)

        self.assertEqual(result.rc, 0, result.err)
        said = result.out[result.out.index(SONG_PROMPT) + len(SONG_PROMPT):]
        self.assertEqual(said, FOUND.format(1) + LIST_LINE.format(1, SONG_SHOWN, ARTIST_SHOWN)
                         + SELECTION_PROMPT + DOWNLOADED.format(SONG_SHOWN, ARTIST_SHOWN)
                         + PAUSED + MAIN_BANNER + CHOICE_PROMPT)
        for control in [b"\x1b", b"\r", b"\xc2\x9b", b"\xc2\x85", b"\x07"]:
            self.assertNotIn(control, result.raw)
        # The file name follows its own rule, the catalogue keeps the row.
        self.assertEqual(sorted(os.listdir(work)), ["163.db", FILE_NAME])
        with open(os.path.join(work, FILE_NAME), "rb") as f:
            self.assertEqual(f.read(), media_bytes("61"))
        self.assertEqual(self.query("SELECT song_name, song_art_name FROM song_id",
                                    path=os.path.join(work, "163.db")), [(SONG, ARTIST)])

    def test_storing_line_of_a_crawl(self):
        # Raw pages: the page generators keep their names free of controls.
        art_id = "6452"
        self.set_scenario({"pages": {
            "/discover/artist/cat?id=1001": {
                "body": category_page([{"name": ARTIST, "id": art_id, "songs": []}])},
            "/artist?id=" + art_id: {"body": artist_page([{"name": SONG, "id": "61"}], ARTIST)},
        }})

        result = self.run_quavelin("1\nYES\n3\n", timeout=300)

        self.assertEqual(result.rc, 0, result.err)
        # The page's parser keeps what XML allows (C1 controls, CR, LF) and
        # the catalogue stores it as read; only the screen shows "_".
        rows = self.query("SELECT song_name, song_art_name FROM song_id")
        self.assertEqual(len(rows), 1)
        song, art = rows[0]
        self.assertTrue(all(c in song for c in "\u009b\r\n"), repr(song))
        self.assertIn("\u0085", art)
        storing = [line + "\n" for line in result.out.split("\n") if line.startswith("正在存储")]
        self.assertEqual(storing, [STORING.format(shown(song), shown(art))])
        for control in [b"\r", b"\xc2\x9b", b"\xc2\x85"]:
            self.assertNotIn(control, result.raw)
