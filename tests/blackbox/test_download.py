"""A song downloaded through the real program: the bytes, the file name, what
went over the wire, and names that try to leave the working directory."""

import os

from harness import (DOWNLOAD_UA, DOWNLOADED, MEDIA_HOST, SERVICE_HOST, BlackBoxTest,
                     cover_request, detail_target, lyric_target, media_bytes, media_path,
                     media_target, shown)


class DownloadTest(BlackBoxTest):
    def work_dir(self):
        """The program's working directory, inside self.cwd, so that anything
        written beside it shows up in self.cwd."""
        path = os.path.join(self.cwd, "work")
        os.mkdir(path)
        return path

    def test_one_song_arrives_whole_under_its_name_fetched_with_the_fixed_agent(self):
        work = self.work_dir()
        self.make_catalogue([("晴天", "186016", "周杰伦", "6452"),
                             ("晴天 (Live)", "186017", "别人", "1")],
                            path=os.path.join(work, "163.db"))

        result = self.run_quavelin("2\n周杰伦\n晴天\n1\n\n3\n", cwd=work)

        self.assertEqual(result.rc, 0)
        self.assertIn(DOWNLOADED.format("晴天", "周杰伦"), result.out)
        self.assertEqual(sorted(os.listdir(work)), ["163.db", "晴天-周杰伦.mp3"])
        with open(os.path.join(work, "晴天-周杰伦.mp3"), "rb") as f:
            self.assertEqual(f.read(), media_bytes("186016"))
        # The lyrics and the details over HTTPS and the cover the details name,
        # then the media link over plain HTTP and the media host it redirects
        # to; each request carries exactly the download's header and what HTTP
        # needs.
        requests = self.requests()
        seen = [(r.scheme, r.host, r.target) for r in requests]
        self.assertCountEqual(seen[:3], [("https", SERVICE_HOST, lyric_target("186016")),
                                         ("https", SERVICE_HOST, detail_target(["186016"])),
                                         cover_request("186016")])
        self.assertEqual(seen[3:], [("http", SERVICE_HOST, media_target("186016")),
                                    ("http", MEDIA_HOST, media_path("186016"))])
        for request in requests:
            self.assertEqual(request.headers, [["Host", request.host],
                                               ["User-Agent", DOWNLOAD_UA],
                                               ["Connection", "close"]])

    def test_names_that_look_like_paths_or_hold_controls_stay_in_the_working_directory(self):
        work = self.work_dir()
        songs = [
            ("../../逃逸", "a/b", ".._.._逃逸-a_b.mp3"),
            ("..", "..", "..-...mp3"),
            ("C:\\歌\\曲", 'x|y*?"<>', "C__歌_曲-x_y_____.mp3"),
            ("tab\tsoh\x01del\x7fnel\u0085", "艺人", "tab_soh_del_nel_-艺人.mp3"),
            ("/", "\\", "_-_.mp3"),
        ]
        self.make_catalogue([(song, str(700 + i), art, "1") for i, (song, art, _) in
                             enumerate(songs)], path=os.path.join(work, "163.db"))

        result = self.run_quavelin("2\n\n\n0\n\n3\n", cwd=work)

        self.assertEqual(result.rc, 0)
        for song, art, _ in songs:
            self.assertIn(DOWNLOADED.format(shown(song), shown(art)), result.out)
        self.assertEqual(os.listdir(self.cwd), ["work"])
        self.assertEqual(sorted(os.listdir(work)), sorted(["163.db"] + [f for _, _, f in songs]))
        for i, (_, _, file_name) in enumerate(songs):
            with open(os.path.join(work, file_name), "rb") as f:
                self.assertEqual(f.read(), media_bytes(str(700 + i)), file_name)
