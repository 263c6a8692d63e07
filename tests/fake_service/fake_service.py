#!/usr/bin/env python3
"""A local stand-in for the music service, for tests only.

Started by tests/sandbox/run-in-sandbox.sh inside a private network namespace:
HTTPS on 443 (certificate signed by the run's test CA), plain HTTP on 80, and
HTTPS on 8443 with a self-signed certificate that nobody trusts, and HTTPS on
8444 with a certificate issued by a CA that nobody trusts, sent without that
CA. Requests are routed by their Host header: the media host serves song
bytes, the picture host album covers, the short-link hosts (163cn.tv, 163cn.link) their
redirects, every other name (the service host and y. before it, untrusted.test,
unknown-ca.test, wrong-name.test, localhost) serves the service's pages and the /_t/ routes.

State directory ($STATE, exported to tests as FAKE_SERVICE_DIR)
----------------------------------------------------------------
scenario.json   read on every request; a missing file is the empty scenario.
                Write it atomically (write a temp file, then rename).
requests.jsonl  one JSON object per request, appended and flushed as soon as
                the request line and headers have arrived (before any fault):
                {"scheme": "https", "host": <Host header>, "method": "GET",
                 "target": <raw request target, path?query>,
                 "headers": [[name, value], ...] in the order received,
                 "port": 443, "tls_resumed": <whether the TLS handshake
                 resumed an earlier session; null over plain HTTP>,
                 "time": <when it arrived: seconds of time.monotonic(),
                 the system's monotonic clock, as read (not rounded)>,
                 "conn": <connection number>,
                 "seq": <request number on that connection, from 1>}
                A request with seq > 1 came over a kept-alive connection.
media.jsonl     one JSON object per media request (the media link on the
                service host, or the media host), written as its connection
                ends: {"host": <Host header>, "target": ..., "song": <song id>,
                "conn": <connection number>, "start": <when the connection
                was accepted>, "end": <just before the answer's last bytes
                were written, or when the connection ended if nothing was>}
                (seconds on one monotonic clock). A client cannot open a
                connection for its next request before the "end" of the
                answer it waits for, so overlapping records were open at once.

Scenario keys (all optional)
----------------------------
"categories": {"1001": [artist, ...], ...}
    artist = {"name": str, "id": str, "songs": [{"name": str, "id": str}, ...]}
    optional: "href" (raw href of both artist links; by default, as on the
    real page, the cover link has "/artist?id=" + id and the name link
    " /artist?id=" + id, with a space before the path), "style" ("cover":
    image link then name link; "plain": the name link only; default: the first
    ten artists "cover", the rest "plain", as on the real page). The program
    takes the id from the entry's first link: the cover link where there is
    one. A song may carry "href" too (default "/song?id=" + id).
    /discover/artist/cat?id=N answers category_page(); an unknown N answers a
    valid page without the artist box. verification_page() is the page the
    service shows a client it suspects instead of the one asked for (serve it
    through "pages"). /artist?id=X answers artist_page() with
    the songs of the first artist for which X is, byte for byte, what a
    browser sends for its id (browser_query); any other X answers a page
    without the song list. Names are HTML-escaped, so a parser gives the exact
    name back (keep them free of control characters and of CR).
    Category and artist pages come as the real ones do: chunked, without a
    Content-Length, with Set-Cookie headers.
"pages": {"<target>": {"status": 200, "body": str | "body_b64": str,
                       "headers": {name: value}}}
    raw answer for that target on the service host (any scheme).
"faults": {"<target>": fault}   keys are exact raw targets; a key of the form
    "<host><target>" (e.g. "m701.music.126.net/x/7.mp3") applies to that host
    only and wins over the bare target. A fault is one of
    {"status": N}                      that status, a short body
    {"redirect": URL, "code": C}       C in 301/302/303/307/308 (default 302)
    {"redirect_chain": N, "code": C}   N redirects, then the normal answer
    {"redirect_loop": true, "code": C} redirects to itself without end
    {"stall": S}                       read the request, send nothing for S
                                       seconds, close
    {"stall_after_headers": S}         status and headers (full Content-Length),
                                       nothing for S seconds, then the body
    {"stall_after_bytes": [N, S]}      headers and N body bytes, nothing for S
                                       seconds, then the rest of the body
    {"json_code": N}                   200, JSON with that "code" alone (405: the
                                       service's "too frequent")
    {"truncate": N}                    full Content-Length announced, N bytes
                                       sent, connection closed
    {"empty": true}                    200 with an empty body
    {"reset": true}                    read the request, reset the connection
                                       (TCP RST) without a byte of an answer
    {"pace": [N, S]}                   the normal answer, its body sent N bytes
                                       at a time with S seconds between them;
                                       goes with "truncate" (a slow cut body)
    The "normal answer" is what the target would answer without the fault.
    A "status" or "json_code" fault may add "retry_after": V (a "Retry-After: V" header, V
    as given) or "retry_after_date": S (a Retry-After of the HTTP date S
    seconds after the answer's Date).
    Any fault with "times": K meets only the first K requests for its key
    since the scenario file was last written; later ones get the normal
    answer (e.g. {"status": 503, "times": 1}: one 503, then the page).
"media": {"<song id>": {"body_b64": str, "status": N, "headers": {...}}}
    (in "pages" and "media", a header whose value is null is not sent)
    otherwise every song id has media_bytes(id), unless "media_size" applies.
    http://SERVICE_HOST/song/media/outer/url?id=<id>.mp3 answers 302 to
    media_url(id) = http://MEDIA_HOST + media_path(id), which serves the bytes
    (audio/mpeg, Content-Length). Both work over https as well.
"media_delay": S | {"<song id>": S, "default": S}
    S seconds before every media answer of that song: the media link's
    redirect and the media host's answer each wait so long (a fault answer
    too). A number applies to every song.
"media_rate": B | {"<song id>": B, "default": B}
    the media host sends that song's body at B bytes a second per connection
    (in pieces of 64 KiB at most).
"media_size": {"<song id>": N, "default": N}
    the song's media body is sized_body(N): N bytes made on the fly and sent
    in chunks, so even a body of gigabytes costs no memory; "default" covers
    every song id not named. "media" wins for the ids it names.
"media_kind": {"<song id>": kind, "default": kind}
    the song's media body is media_kind_parts(kind, id): "mpeg" (MPEG-1
    Layer III frames, no tag), "mpeg_v23" (an ID3v2.3 tag with a cover
    picture and title and artist in a legacy code page, GBK), "mpeg_v24" (an
    ID3v2.4 tag in UTF-8), "mpeg_v1" (frames, then an ID3v1 tag at the end),
    "m4a", "flac", "id3_junk" (bytes that only begin with "ID3"). "media"
    and "media_size" win for the ids they name.
"lyrics": {"<song id>": kind, "default": kind}
    what https://SERVICE_HOST/api/song/lyric?id=<id>&lv=-1&kv=-1&tv=-1
    answers: lyric_answer(kind, id), JSON shaped as the real service's.
    Kinds: "lyric" (Chinese lyrics, lyric_text(id), with the empty
    "tlyric" the service sends for a song it has no translation of),
    "translated" (foreign lyrics, foreign_lyric_text(id), with their Chinese
    translation in "tlyric", translation_text(id), and a romanisation in
    "romalrc"), "nolyric", "uncollected", "empty" (an empty "lrc.lyric"), "none" (no
    "lrc" at all, as for a song the service knows nothing of; the default),
    "not_json" (a web page), "refused" (code -460), "large" (lyrics over
    1 MiB). The route answers over HTTPS only; a query that is not exactly
    id, lv=-1, kv=-1, tv=-1 gets the "none" answer. Faults apply as usual
    (keyed by the full target, lyric_target(id)).

"details": {"<song id>": kind | overrides}
    what https://SERVICE_HOST/api/song/detail/?id=<first>&ids=%5B<id>,...%5D
    answers: JSON shaped as the real service's (detail_answer), with every
    song asked for in "songs", in the order asked, each as song_detail(id)
    gives it: an album of five songs (album_of), its track number, the
    album's publishTime and its cover link on the picture host. Kinds:
    "absent" (the song is left out of "songs"), and for the whole answer of
    any request that asks for the song: "refused" (code -460), "not_json" (a
    web page), "large" (an answer over 1 MiB). An overrides dict is merged
    into the song's element (a dict into a dict; a value "$missing" removes
    the key). The query must be exactly id=<first id>&ids=%5B<ids>%5D, with
    1 to 50 ids of ASCII digits separated by commas and the first of them
    alone in "id"; anything else answers code 400. HTTPS only. Faults apply
    as usual (keyed by the full target, detail_target(ids)).
"songs": {"<song id>": {"name": str, "artists": [str, ...]}}
    a song's name and artists wherever an answer names it (details, albums,
    playlists' tracks); by default "歌曲<id>" by "歌手<album % 7>", every third
    song with a second artist (song_names).
"albums": {"<album id>": kind | {"name": str, "songs": [ids], "kind": kind,
           "code": N}}
    what https://SERVICE_HOST/api/v1/album/<id> answers (album_answer): the
    album's songs (by default the five that album_of gives it) at the top
    level in the newer field names ("ar", "al"), the album beside them with
    its publishTime and cover. Kinds: "old" (the older names: the songs, with
    "artists" and "album", inside "album"; album OLD_NAMES_ALBUM always
    answers so), "missing" (no list of songs), "not_json", "large" (over
    8 MiB); "code": N answers that code alone (-460, -462, 301, 20001, 405,
    ...).
"playlists": {"<playlist id>": {"name": str, "songs": [ids] | "count": N,
              "first": F, "kind": kind, "code": N}}
    what https://SERVICE_HOST/api/v6/playlist/detail?id=<id>&n=1000 answers
    (playlist_answer): every song id in "trackIds", only the first 10 songs in
    "tracks", as a visitor gets it. "count" songs are F, F+1, ... (default F
    100000). Kinds: "tracks_only" (no "trackIds"), "missing" (neither),
    "not_json", "large"; a playlist not named answers code 404.
"artist_albums": {"<artist id>": {"name": str, "albums": [ids] | "count": N,
                  "first": F, "kind": kind, "code": N, "pages": {"<offset>":
                  {"kind": kind, "code": N}}}}
    what https://SERVICE_HOST/api/artist/albums/<id>?offset=O&limit=L answers
    (artist_albums_answer): L of the artist's albums from O in "hotAlbums",
    and "more" while more follow. Kinds: "missing", "not_json", "large", for
    every page or (in "pages") one; an artist not named answers code 404.
"short_links": {"<code>": URL | {"location": URL, "status": N}}
    what https://163cn.tv/<code> and https://163cn.link/<code> (and http)
    answer: a 302 (or N) to URL; a code not named answers 404.
"api_delay": S
    S seconds before every answer of a /api/ route and of the short-link hosts.
    The three list routes (albums, playlists, artists' albums) answer over
    HTTPS only, for a query exactly as the program sends it (else code 400).
"covers": {"<album id>": kind}
    what the picture host (PICTURE_HOST, HTTPS and HTTP) answers for the
    album's cover link: "jpeg", "png" (by default, as album_of's rule says:
    cover_kind), "web_page" (a 200 HTML page), "large" (a JPEG of 3 MiB). With
    ?param=500y500 the host sends the picture in that size, without it the
    original: cover_bytes(album id, kind, sized); a link of no known album
    answers 404. Faults apply as usual ("<picture host><target>" keys).
"cover_size": N
    the bytes of every "jpeg" or "png" cover sent in 500x500 (default 8 KiB).

Benchmark-sized scenarios (keys usable with all of the above)
-------------------------------------------------------------
"catalogue": {"categories": [N, ...], "artists": A, "songs": S}
    each category N listed (that has no entry in "categories") holds A
    generated artists of S songs each: generated_artists(N, A, S). Artist
    pages build their song lists on request, so a catalogue of hundreds of
    thousands of songs stays a few bytes of scenario.
"page_size": B | [LO, HI]
    every category and artist page is padded with page filler (sidebars,
    scripts, hidden data, like the real pages) to B bytes of UTF-8, or to a
    size between LO and HI fixed per target; a page already larger stays as
    it is. The entries the crawl reads are unchanged.
"page_delay": S
    S seconds of delay before every category and artist page answer.

Built-in routes (service host, any scheme)
------------------------------------------
/_t/echo                        200, JSON of the request (the log record)
/_t/status?code=N               status N
/_t/redirect?n=N&code=C         N redirects (code C, default 302), then /_t/echo
/_t/redirect_to?url=URL&code=C  one redirect to URL (percent-encoded in the query)
/_t/bytes?n=N                   N bytes of det_bytes(N), application/octet-stream
/_t/notutf8                     a text/html body that is not valid UTF-8
/_t/stall?seconds=S             nothing for S seconds, then close
/_t/stall_body?after=N&seconds=S[&total=T]
                                T bytes announced (default 2N), N sent, nothing
                                for S seconds, then the rest
/_t/truncated?send=N&announce=M M announced, N of det_bytes(M) sent, close

Sleeps are capped at MAX_SLEEP seconds; every connection has its own thread,
so a stalled answer never holds up the others.
"""

import argparse
import base64
import bisect
import email.utils
import hashlib
import html
import http.server
import json
import os
import shutil
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

MEDIA_HOST_DEFAULT = "m701.music.126.net"
PICTURE_HOST_DEFAULT = "p1.music.126.net"
MAX_SLEEP = 600


# ---------------------------------------------------------------------------
# Deterministic bodies


def media_bytes(song_id):
    """The default media body of a song id: b"ID3" and a few KB of hash bytes."""
    seed = hashlib.sha256(str(song_id).encode("utf-8")).digest()
    return b"ID3" + seed * 128


def det_bytes(n):
    """n deterministic bytes covering every byte value (for /_t/bytes)."""
    block = bytes(range(256))
    return (block * (n // 256 + 1))[:n]


# MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, stereo, no CRC, no padding: every
# frame is 417 bytes (144 * 128000 / 44100), header included.
MPEG_FRAME_HEADER = b"\xff\xfb\x90\x00"
MPEG_FRAME_SIZE = 417

_BLOCK_SIZE = 2515 * MPEG_FRAME_SIZE  # whole frames, about 1 MiB
_block = None


def mpeg_frames(count, seed):
    """count valid MPEG audio frames, their payload fixed pseudo-random bytes."""
    import random
    payload = random.Random(seed).randbytes(count * (MPEG_FRAME_SIZE - 4))
    step = MPEG_FRAME_SIZE - 4
    return b"".join(MPEG_FRAME_HEADER + payload[i * step:(i + 1) * step] for i in range(count))


def _body_block():
    """About 1 MiB of MPEG audio frames, so that a body of any size made of
    it is MPEG audio from its first byte and stays whole frames."""
    global _block
    if _block is None:
        _block = memoryview(mpeg_frames(_BLOCK_SIZE // MPEG_FRAME_SIZE, 163))
    return _block


class sized_body:
    """A body of `size` bytes: byte k is _body_block()[k % 1 MiB]. Sliced
    like bytes (no step); chunks() yields it in pieces of at most 1 MiB."""

    def __init__(self, size, start=0):
        self.size = max(0, int(size))
        self.start = start

    def __len__(self):
        return self.size

    def __getitem__(self, key):
        first, stop, _ = key.indices(self.size)
        return sized_body(max(0, stop - first), self.start + first)

    def __eq__(self, other):
        return bytes(self) == bytes(other)

    def __bytes__(self):
        return b"".join(bytes(c) for c in self.chunks())

    def chunks(self):
        block = _body_block()
        at, left = self.start, self.size
        while left > 0:
            offset = at % _BLOCK_SIZE
            piece = block[offset:offset + min(left, _BLOCK_SIZE - offset)]
            yield piece
            at += len(piece)
            left -= len(piece)


def media_path(song_id):
    """Path on the media host that the service's media link redirects to."""
    digest = hashlib.md5(str(song_id).encode("utf-8")).hexdigest()
    return "/ymusic/obj/%s/%s.mp3" % (digest, urllib.parse.quote(str(song_id), safe=""))


def media_song_id(host, target, media_host):
    """The song a media request is for (the media link on the service host, or
    the media host's path), or None for any other request."""
    if host == media_host:
        path = urllib.parse.urlsplit(target).path
        if path.startswith("/ymusic/") and path.endswith(".mp3"):
            return urllib.parse.unquote(path.rsplit("/", 1)[1][:-4])
        return None
    prefix = "/song/media/outer/url?id="
    if target.startswith(prefix):
        song_id = urllib.parse.unquote(target[len(prefix):])
        return song_id[:-4] if song_id.endswith(".mp3") else song_id
    return None


def per_song(scenario, key, song_id):
    """A scenario setting given for every song as a number, or per song id
    with a "default"."""
    value = scenario.get(key)
    if isinstance(value, dict):
        return value.get(str(song_id), value.get("default"))
    return value


def media_url(song_id, media_host=None):
    return "http://%s%s" % (media_host or os.environ.get("MEDIA_HOST", MEDIA_HOST_DEFAULT),
                            media_path(song_id))


# ---------------------------------------------------------------------------
# Media of every kind a song can arrive as, and the lyric answers


def _syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def _id3_frame(frame_id, data, version=3):
    size = _syncsafe(len(data)) if version == 4 else len(data).to_bytes(4, "big")
    return frame_id.encode("ascii") + size + b"\x00\x00" + data


def _id3_tag(frames, version, padding=64):
    body = b"".join(frames) + b"\x00" * padding
    return b"ID3" + bytes([version, 0, 0]) + _syncsafe(len(body)) + body


# What the answers' own tags say, for tests that check what is kept.
OWN_ALBUM = "旧专辑"
OWN_TITLE = "旧标题"
OWN_ARTIST = "旧歌手"
OWN_YEAR = "2003"
OWN_COVER = b"\x89PNG\r\n\x1a\n" + hashlib.sha256(b"cover").digest() * 40


def media_kind_parts(kind, song_id):
    """(the answer's own ID3v2 tag, everything after it) for a media kind;
    the body is the two joined. For kinds with no ID3v2 tag the first is b""."""
    seed = int(hashlib.sha256(str(song_id).encode("utf-8")).hexdigest()[:8], 16)
    frames = mpeg_frames(24, seed)
    if kind == "mpeg":
        return b"", frames
    if kind == "mpeg_v23":
        gbk = lambda text: b"\x00" + text.encode("gbk")  # a legacy code page, marked Latin-1
        tag = _id3_tag([
            _id3_frame("TIT2", gbk(OWN_TITLE)),
            _id3_frame("TPE1", gbk(OWN_ARTIST)),
            _id3_frame("TALB", b"\x01" + OWN_ALBUM.encode("utf-16")),
            _id3_frame("TYER", b"\x00" + OWN_YEAR.encode("ascii")),
            _id3_frame("WOAF", b"http://example.invalid/old"),
            _id3_frame("APIC", b"\x00image/png\x00\x03\x00" + OWN_COVER),
        ], 3)
        return tag, frames
    if kind == "mpeg_v24":
        utf8 = lambda text: b"\x03" + text.encode("utf-8")
        tag = _id3_tag([
            _id3_frame("TIT2", utf8(OWN_TITLE), 4),
            _id3_frame("TALB", utf8(OWN_ALBUM), 4),
            _id3_frame("TDRC", utf8(OWN_YEAR), 4),
        ], 4)
        return tag, frames
    if kind == "mpeg_v1":
        field = lambda text, n: text.encode("latin-1")[:n].ljust(n, b"\x00")
        v1 = (b"TAG" + field("Old title", 30) + field("Old artist", 30) + field("Old album", 30)
              + b"2003" + field("", 30) + b"\x0c")
        return b"", frames + v1
    if kind == "m4a":
        ftyp = b"\x00\x00\x00\x20ftypM4A \x00\x00\x02\x00M4A isommp42\x00\x00\x00\x00"
        mdat = hashlib.sha256(b"m4a" + str(song_id).encode()).digest() * 64
        return b"", ftyp + (8 + len(mdat)).to_bytes(4, "big") + b"mdat" + mdat
    if kind == "flac":
        info = bytes.fromhex("1000100000000e00340c0ac442f00000bb80") + hashlib.md5(
            str(song_id).encode()).digest()
        return b"", b"fLaC\x80\x00\x00\x22" + info + frames
    if kind == "id3_junk":
        return b"", media_bytes(song_id)
    raise ValueError("unknown media kind %r" % kind)


def lyric_target(song_id):
    """The lyric request's target, as the program sends it for a plain id."""
    return "/api/song/lyric?id=%s&lv=-1&kv=-1&tv=-1" % song_id


def lyric_text(song_id):
    return ("[00:00.00] 作词 : 某人\n[00:01.00] 作曲 : 某人\n"
            "[00:12.34]第一行歌词 %s\n[00:15.67]第二行，还有“引号”\n" % song_id)


def foreign_lyric_text(song_id):
    """A Japanese song's lyrics: credits, a time written to the millisecond,
    a line sung twice (two tags), an interlude without text, a time written
    to the tenth."""
    return ("[00:00.00] 作词 : 誰か\n[00:01.00] 作曲 : 誰か\n"
            "[00:12.340]君の名前 %s\n[00:15.67][01:05.67]空が青い\n[00:20.00]\n"
            "[00:21.5]さようなら\n" % song_id)


def translation_text(song_id):
    """The translation of foreign_lyric_text(id), as the service writes one:
    its translator first, its times to the hundredth (or the thousandth),
    the interlude empty, and a line of a time the lyrics lack."""
    return ("[by:某译者]\n[00:12.34]你的名字 %s\n[00:15.670]天空很蓝\n[00:20.00]\n"
            "[00:21.50]再见\n[00:30.00]原文没有的一行\n" % song_id)


def romanised_text(song_id):
    return "[00:12.34]kimi no namae %s\n[00:15.67]sora ga aoi\n[00:21.50]sayounara\n" % song_id


def lyric_answer(kind, song_id):
    """(status, content type, body) of the lyric endpoint for a kind."""
    none = {"version": 0, "lyric": ""}
    shapes = {
        "lyric": {"sgc": False, "sfy": False, "qfy": False,
                  "lrc": {"version": 12, "lyric": lyric_text(song_id)},
                  "klyric": none, "tlyric": none, "romalrc": none, "code": 200},
        "translated": {"sgc": False, "sfy": False, "qfy": False,
                       "transUser": {"id": 4871, "status": 99, "demand": 1, "userid": 77,
                                     "nickname": "某译者", "uptime": 1400000000000},
                       "lrc": {"version": 8, "lyric": foreign_lyric_text(song_id)},
                       "klyric": none,
                       "tlyric": {"version": 3, "lyric": translation_text(song_id)},
                       "romalrc": {"version": 2, "lyric": romanised_text(song_id)}, "code": 200},
        "nolyric": {"sgc": True, "sfy": False, "qfy": False, "nolyric": True, "code": 200},
        "uncollected": {"sgc": True, "sfy": False, "qfy": False, "uncollected": True,
                        "code": 200},
        "empty": {"sgc": False, "sfy": False, "qfy": False, "lrc": {"version": 1, "lyric": ""},
                  "code": 200},
        "none": {"sgc": True, "sfy": False, "qfy": False, "needDesc": True, "briefDesc": None,
                 "code": 200},
        "refused": {"code": -460, "message": "Cheating"},
        "large": {"lrc": {"version": 1, "lyric": "[00:00.00]" + "长" * (400 * 1024)},
                  "code": 200},
    }
    if kind == "not_json":
        return 200, "text/html;charset=UTF-8", b"<html><body>503 Service Unavailable</body></html>"
    body = json.dumps(shapes[kind], ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    return 200, "application/json;charset=UTF-8", body


# ---------------------------------------------------------------------------
# Song details and album covers


def album_of(song_id):
    """The album a song of digits belongs to: five songs in a row share one."""
    return int(song_id) // 5


def cover_kind(album_id):
    """Every third album's cover is a PNG, the others JPEG."""
    return "png" if album_id % 3 == 2 else "jpeg"


# 2000-01-01 00:00 in China (UTC+8), in milliseconds since the epoch.
_YEAR_2000_IN_CHINA = 946656000000
_DAY_MS = 86400000


def publish_time(album_id):
    """(milliseconds, the year in China) of an album: every fourth album came
    out in the first hour of a new year in China, still the old year in UTC."""
    year = 2000 + album_id % 24
    days = sum(366 if y % 4 == 0 else 365 for y in range(2000, year))
    start = _YEAR_2000_IN_CHINA + days * _DAY_MS
    if album_id % 4 == 3:
        return start + (album_id % 60) * 60000 + 7, year
    return start + (160 + album_id % 30) * _DAY_MS + 3600000 * (album_id % 24), year


def picture_id(album_id):
    return 109951163000000000 + album_id


def _enc_id(pic_id):
    digest = hashlib.md5(str(pic_id).encode()).digest()
    return base64.urlsafe_b64encode(digest).decode("ascii")


def picture_path(album_id):
    pic_id = picture_id(album_id)
    return "/%s/%d.jpg" % (_enc_id(pic_id), pic_id)


def picture_url(album_id, picture_host=None):
    """The album's cover link as the detail answer gives it: every second
    album's is http://, the others https://."""
    host = picture_host or os.environ.get("PICTURE_HOST", PICTURE_HOST_DEFAULT)
    return "%s://%s%s" % ("http" if album_id % 2 else "https", host, picture_path(album_id))


def cover_target(song_id):
    """The cover request's target, as the program sends it for a song's album."""
    return picture_path(album_of(song_id)) + "?param=500y500"


def cover_request(song_id, picture_host=None):
    """(scheme, host, target) of the cover request for a song's album."""
    host = picture_host or os.environ.get("PICTURE_HOST", PICTURE_HOST_DEFAULT)
    return picture_url(album_of(song_id), host).split("://")[0], host, cover_target(song_id)


COVER_SIZE = 8 * 1024


def cover_bytes(album_id, kind=None, sized=True, size=None):
    """The picture host's body for an album's cover: a JPEG or PNG (its
    signature, then bytes fixed per album and size), a web page, or a 3 MiB
    JPEG for "large"."""
    kind = kind or cover_kind(album_id)
    if kind == "web_page":
        return b"<html><head><title>404 Not Found</title></head><body>404</body></html>"
    if kind == "large":
        size = 3 * 1024 * 1024
    size = size or (COVER_SIZE if sized else 4 * COVER_SIZE)
    head = (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" if kind == "png"
            else b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    seed = hashlib.sha256(("%d/%s/%s" % (album_id, kind, sized)).encode()).digest()
    return (head + seed * (size // len(seed) + 1))[:size]


def detail_target(ids):
    """The detail request's target for ids of digits, as the program sends it."""
    return "/api/song/detail/?id=%s&ids=%%5B%s%%5D" % (ids[0], ",".join(ids))


def song_names(song_id, songs=None):
    """(name, [(artist name, artist id)]) of a song: the scenario's "songs"
    entry, else "歌曲<id>" by "歌手<album % 7>", with a second artist
    ("合唱<album % 5>") for every third song."""
    own = (songs or {}).get(str(song_id)) or {}
    album_id = album_of(song_id)
    artists = [("歌手%d" % (album_id % 7), 6000 + album_id % 7)]
    if int(song_id) % 3 == 2:
        artists.append(("合唱%d" % (album_id % 5), 6100 + album_id % 5))
    if "artists" in own:
        artists = [(name, 6200 + n) for n, name in enumerate(own["artists"])]
    return own.get("name", "歌曲%s" % song_id), artists


def listed_artists_of(song_id, songs=None):
    """The artists of a song as the program lists them: joined with "/"."""
    return "/".join(name for name, _ in song_names(song_id, songs)[1])


def song_detail(song_id, picture_host=None, songs=None):
    """A song's element in the detail answer, with the real one's noise; its
    name and artists as song_names gives them."""
    album_id = album_of(song_id)
    published, _ = publish_time(album_id)
    pic_id = picture_id(album_id)
    cover = picture_url(album_id, picture_host)
    name, artists = song_names(song_id, songs)
    people = [{"name": artist_name, "id": artist_id, "picId": 0,
               "img1v1Id": 0, "briefDesc": "", "picUrl": cover, "img1v1Url": cover,
               "albumSize": 0, "alias": [], "trans": "", "musicSize": 0, "topicPerson": 0}
              for artist_name, artist_id in artists]
    artist = people[0] if people else {"name": "", "id": 0}
    music = {"name": None, "id": int(song_id) * 10 + 1, "size": 4217344, "extension": "mp3",
             "sr": 44100, "dfsId": 0, "bitrate": 128000, "playTime": 263000, "volumeDelta": -2.0}
    return {
        "name": name, "id": int(song_id), "position": 0, "alias": [],
        "status": 0, "fee": 8, "copyrightId": 7002, "disc": "1",
        "no": int(song_id) % 5 + 1,
        "artists": people,
        "album": {"name": "专辑%d" % album_id, "id": album_id, "type": "专辑", "size": 5,
                  "picId": pic_id, "blurPicUrl": cover, "companyId": 0, "pic": pic_id,
                  "picUrl": cover, "publishTime": published, "description": "", "tags": "",
                  "company": "某唱片公司", "briefDesc": "", "artist": dict(artist, name=""),
                  "songs": [], "alias": [], "status": 1, "copyrightId": 7002,
                  "commentThreadId": "R_AL_3_%d" % album_id, "artists": people[:1],
                  "subType": "录音室版", "transName": None, "onSale": False, "mark": 0,
                  "picId_str": str(pic_id)},
        "starred": False, "popularity": 95.0, "score": 95, "starredNum": 0,
        "duration": 263000, "playedNum": 0, "dayPlays": 0, "hearTime": 0, "ringtone": None,
        "crbt": None, "audition": None, "copyFrom": "",
        "commentThreadId": "R_SO_4_%s" % song_id, "rtUrl": None, "ftype": 0, "rtUrls": [],
        "copyright": 1, "transName": None, "sign": None, "mark": 8192, "mvid": 0,
        "bMusic": music, "mp3Url": None, "hMusic": None, "mMusic": music, "lMusic": music,
        "rtype": 0, "rurl": None,
    }


def _merged(element, overrides):
    element = dict(element)
    for key, value in overrides.items():
        if value == "$missing":
            element.pop(key, None)
        elif isinstance(value, dict) and isinstance(element.get(key), dict):
            element[key] = _merged(element[key], value)
        else:
            element[key] = value
    return element


_JSON = "application/json;charset=UTF-8"


def detail_answer(ids, details=None, picture_host=None, names=None):
    """(status, content type, body) of the detail endpoint for ids of digits,
    with the scenario's "details" and "songs"."""
    details = details or {}
    for kind in ("not_json", "refused", "large"):
        if any(details.get(i) == kind for i in ids):
            break
    else:
        kind = None
    if kind == "not_json":
        return 200, "text/html;charset=UTF-8", b"<html><body>503 Service Unavailable</body></html>"
    if kind == "refused":
        return 200, _JSON, json.dumps({"code": -460, "message": "Cheating"}).encode()
    songs = []
    for song_id in ids:
        wanted = details.get(song_id)
        if wanted == "absent":
            continue
        element = song_detail(song_id, picture_host, names)
        if isinstance(wanted, dict):
            element = _merged(element, wanted)
        songs.append(element)
    answer = {"songs": songs, "equalizers": {}, "code": 200}
    if kind == "large":
        answer["equalizers"] = {"padding": "长" * (400 * 1024)}
    return 200, _JSON, json.dumps(answer, ensure_ascii=False, separators=(",", ":")).encode()


def detail_ids(target):
    """The ids of a detail request in exactly the form the service takes, or
    None."""
    query = urllib.parse.urlsplit(target).query
    prefix, sep, rest = query.partition("&ids=%5B")
    if not sep or not prefix.startswith("id=") or not rest.endswith("%5D"):
        return None
    ids = rest[:-3].split(",")
    if not 1 <= len(ids) <= 50 or not all(i.isascii() and i.isdigit() for i in ids):
        return None
    return ids if prefix[3:] == ids[0] else None


# ---------------------------------------------------------------------------
# Albums, playlists, artists' albums and short links, as a visitor gets them

# More than the program takes of one answer (8 MiB).
LARGE_ANSWER = 8 * 1024 * 1024 + 4096
# The album that answers in the older generation of field names ("artists",
# "album", its songs inside "album"), whatever the scenario says.
OLD_NAMES_ALBUM = 999
SHORT_LINK_HOSTS = ("163cn.tv", "163cn.link")
# What a visitor's playlist answer holds of its songs in "tracks".
VISITOR_TRACKS = 10


def album_target(album_id):
    return "/api/v1/album/%s" % album_id


def playlist_target(playlist_id):
    return "/api/v6/playlist/detail?id=%s&n=1000" % playlist_id


def artist_albums_target(artist_id, offset=0):
    return "/api/artist/albums/%s?offset=%d&limit=100" % (artist_id, offset)


def album_setup(scenario, album_id):
    """The scenario's "albums" entry of an album: a dict (a kind alone, such
    as "old", stands for {"kind": kind})."""
    setup = (scenario.get("albums") or {}).get(str(album_id)) or {}
    return {"kind": setup} if isinstance(setup, str) else setup


def album_songs(scenario, album_id):
    """The ids of an album's songs: the scenario's, else the five songs that
    album_of gives it."""
    setup = album_setup(scenario, album_id)
    if "songs" in setup:
        return [str(i) for i in setup["songs"]]
    return [str(5 * int(album_id) + k) for k in range(5)]


def album_name(scenario, album_id):
    return album_setup(scenario, album_id).get("name", "专辑%s" % album_id)


def _new_artist(name, artist_id):
    return {"id": artist_id, "name": name, "tns": [], "alias": []}


def new_song_element(song_id, album_id, name_of_album, picture_host=None, songs=None, track=None):
    """A song as the newer answers (albums, playlists' tracks) write it: "ar",
    "al", short noise fields; the album's publishTime is not in "al"."""
    pic_id = picture_id(int(album_id))
    name, artists = song_names(song_id, songs)
    quality = lambda br: {"br": br, "fid": 0, "size": br // 8 * 263, "vd": -2.0, "sr": 44100}
    return {
        "name": name, "id": int(song_id), "pst": 0, "t": 0,
        "ar": [_new_artist(n, i) for n, i in artists], "alia": [], "pop": 100, "st": 0,
        "rt": "", "fee": 8, "v": 12, "crbt": None, "cf": "",
        "al": {"id": int(album_id), "name": name_of_album,
               "picUrl": picture_url(int(album_id), picture_host), "tns": [],
               "pic_str": str(pic_id), "pic": pic_id},
        "dt": 263000, "h": quality(320000), "m": quality(192000), "l": quality(128000),
        "a": None, "cd": "01", "no": track if track is not None else int(song_id) % 5 + 1,
        "rtUrl": None, "ftype": 0, "rtUrls": [], "djId": 0, "copyright": 1, "s_id": 0,
        "mark": 8192, "originCoverType": 0, "noCopyrightRcmd": None, "rtype": 0, "rurl": None,
        "mst": 9, "cp": 7002, "mv": 0, "publishTime": 0,
    }


def album_object(scenario, album_id, picture_host=None):
    """An album as the answers describe it (the album answer's "album", an
    element of an artist's "hotAlbums"), with the real one's noise."""
    album_id = int(album_id)
    published, _ = publish_time(album_id)
    pic_id = picture_id(album_id)
    cover = picture_url(album_id, picture_host)
    artist = {"name": "歌手%d" % (album_id % 7), "id": 6000 + album_id % 7, "picId": 0,
              "img1v1Id": 0, "briefDesc": "", "picUrl": cover, "img1v1Url": cover,
              "albumSize": 0, "alias": [], "trans": "", "musicSize": 0, "topicPerson": 0}
    return {"songs": [], "paid": False, "onSale": False, "mark": 0, "alias": [],
            "artists": [artist], "copyrightId": 7002, "picId": pic_id, "artist": artist,
            "publishTime": published, "company": "某唱片公司", "briefDesc": "",
            "picUrl": cover, "commentThreadId": "R_AL_3_%d" % album_id, "pic": pic_id,
            "blurPicUrl": cover, "companyId": 0, "tags": "", "description": "",
            "status": 1, "subType": "录音室版", "name": album_name(scenario, album_id),
            "id": album_id, "type": "专辑", "size": len(album_songs(scenario, album_id)),
            "picId_str": str(pic_id)}


def _code_answer(code):
    message = {-460: "Cheating", -462: "", 301: "需要登录", 20001: "需要登录",
               405: "操作频繁，请稍候再试", 406: "操作频繁，请稍候再试", 404: "资源不存在"}
    answer = {"code": code, "message": message.get(code, "错误")}
    if code == -462:
        answer["data"] = {"blockText": "", "actionCode": "-462", "url": "https://st.music.163.com/"}
    return answer


def _json_body(answer):
    return json.dumps(answer, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def _kind_answer(setup, answer, list_holder, list_key):
    """(status, content type, body) for an answer with the setup's kind:
    "not_json" (a web page), "code" N (that code alone), "missing" (its list
    left out: list_key removed from list_holder), "large" (padded beyond
    LARGE_ANSWER); else the answer as it is."""
    kind = setup.get("kind")
    if kind == "not_json":
        return 200, "text/html;charset=UTF-8", b"<html><body>503 Service Unavailable</body></html>"
    if "code" in setup:
        return 200, _JSON, _json_body(_code_answer(int(setup["code"])))
    if kind == "missing":
        list_holder.pop(list_key, None)
    if kind == "large":
        answer["padding"] = "长" * (LARGE_ANSWER // 3 + 1)
    return 200, _JSON, _json_body(answer)


def album_answer(scenario, album_id, picture_host=None):
    """(status, content type, body) of /api/v1/album/<id>: the songs at the top
    level in the newer names and the album beside them, or (OLD_NAMES_ALBUM,
    or the scenario's kind "old") the songs inside the album in the older
    names. The scenario's "albums": {"<id>": {"name", "songs": [ids], "kind":
    "old" | "missing" | "not_json" | "large", "code": N}}."""
    setup = album_setup(scenario, album_id)
    songs = scenario.get("songs")
    album = album_object(scenario, album_id, picture_host)
    name = album["name"]
    ids = album_songs(scenario, album_id)
    if int(album_id) == OLD_NAMES_ALBUM or setup.get("kind") == "old":
        elements = []
        for track, song_id in enumerate(ids, 1):
            element = song_detail(song_id, picture_host, songs)
            element["no"] = track
            element["album"] = {"name": name, "id": int(album_id), "picUrl": None,
                                "publishTime": 0, "songs": []}
            elements.append(element)
        album["songs"] = elements
        answer = {"code": 200, "album": album}
        return _kind_answer(setup, answer, album, "songs")
    answer = {"resourceState": True,
              "songs": [new_song_element(i, album_id, name, picture_host, songs, track)
                        for track, i in enumerate(ids, 1)],
              "code": 200, "album": album}
    if setup.get("kind") == "missing":
        album.pop("songs")
    return _kind_answer(setup, answer, answer, "songs")


def setup_ids(setup, key, first):
    """The ids a scenario entry lists under `key`, or its "count" ids from its
    "first" (by default `first`)."""
    if key in setup:
        return [str(i) for i in setup[key]]
    first = int(setup.get("first", first))
    return [str(first + k) for k in range(int(setup.get("count", 0)))]


def playlist_answer(scenario, playlist_id, picture_host=None):
    """(status, content type, body) of /api/v6/playlist/detail: the playlist
    with all its song ids in "trackIds" and only the first VISITOR_TRACKS of
    them in "tracks" (as a visitor gets it), and privileges for those. The
    scenario's "playlists": {"<id>": {"name", "songs": [ids] | "count": N
    (from "first"), "kind": "tracks_only" (no "trackIds") | "missing" |
    "not_json" | "large", "code": N}}; a playlist it does not name answers
    code 404."""
    setup = (scenario.get("playlists") or {}).get(str(playlist_id))
    if setup is None:
        return 200, _JSON, _json_body({"code": 404, "msg": "歌单不存在"})
    ids = setup_ids(setup, "songs", 100000)
    songs = scenario.get("songs")
    tracks = [new_song_element(i, album_of(i), album_name(scenario, album_of(i)), picture_host,
                               songs) for i in ids[:VISITOR_TRACKS]]
    playlist = {
        "id": int(playlist_id), "name": setup.get("name", "歌单%s" % playlist_id),
        "coverImgId": 109951165000000000, "coverImgUrl": picture_url(1, picture_host),
        "adType": 0, "userId": 32953014, "createTime": 1500000000000, "status": 0,
        "opRecommend": False, "highQuality": False, "newImported": False,
        "updateTime": 1700000000000, "trackCount": len(ids), "specialType": 0, "privacy": 0,
        "trackUpdateTime": 1700000000000, "commentThreadId": "A_PL_0_%s" % playlist_id,
        "playCount": 123456, "trackNumberUpdateTime": 1700000000000, "subscribedCount": 99,
        "cloudTrackCount": 0, "ordered": True, "description": "一个歌单", "tags": ["华语"],
        "updateFrequency": None, "backgroundCoverId": 0, "backgroundCoverUrl": None,
        "titleImage": 0, "titleImageUrl": None, "englishTitle": None,
        "officialPlaylistType": None, "subscribers": [], "subscribed": False,
        "creator": {"defaultAvatar": False, "province": 110000, "authStatus": 0,
                    "followed": False, "avatarUrl": picture_url(2, picture_host),
                    "accountStatus": 0, "gender": 1, "city": 110101, "birthday": 0,
                    "userId": 32953014, "userType": 0, "nickname": "某用户",
                    "signature": "", "description": "", "detailDescription": "",
                    "avatarImgId": 0, "backgroundImgId": 0, "backgroundUrl": "",
                    "authority": 0, "mutual": False, "expertTags": None, "experts": None,
                    "djStatus": 0, "vipType": 0, "remarkName": None},
        "tracks": tracks, "videoIds": None, "videos": None,
        "trackIds": [{"id": int(i), "v": 12, "t": 0, "at": 1600000000000 + n, "alg": None,
                      "uid": 32953014, "rcmdReason": ""} for n, i in enumerate(ids)],
        "shareCount": 0, "commentCount": 0, "remixVideo": None, "sharedUsers": None,
        "historySharedUsers": None,
    }
    if setup.get("kind") == "tracks_only":
        playlist.pop("trackIds")
    answer = {"code": 200, "relatedVideos": None, "playlist": playlist, "urls": None,
              "privileges": [{"id": int(i), "fee": 8, "payed": 0, "st": 0, "pl": 128000,
                              "dl": 0, "sp": 7, "cp": 1, "subp": 1, "cs": False,
                              "maxbr": 999000, "fl": 128000, "toast": False, "flag": 0,
                              "preSell": False} for i in ids[:VISITOR_TRACKS]],
              "sharedPrivilege": None, "resEntrance": None}
    if setup.get("kind") == "missing":
        playlist.pop("tracks")
    return _kind_answer(setup, answer, playlist, "trackIds")


def artist_albums_answer(scenario, artist_id, offset, limit, picture_host=None):
    """(status, content type, body) of /api/artist/albums/<id>: the albums
    from `offset`, `limit` of them, in "hotAlbums", with "more" while albums
    follow. The scenario's "artist_albums": {"<id>": {"name", "albums": [ids]
    | "count": N (from "first"), "kind": "missing" | "not_json" | "large",
    "code": N, "pages": {"<offset>": same keys for that page alone}}}; an
    artist it does not name answers code 404."""
    setup = (scenario.get("artist_albums") or {}).get(str(artist_id))
    if setup is None:
        return 200, _JSON, _json_body({"code": 404, "msg": "歌手不存在"})
    albums = setup_ids(setup, "albums", 20000)
    page = albums[offset:offset + limit]
    name = setup.get("name", "歌手%s" % artist_id)
    answer = {
        "artist": {"img1v1Id": 0, "topicPerson": 0, "picId": 0, "briefDesc": "",
                   "musicSize": 5 * len(albums), "albumSize": len(albums),
                   "picUrl": picture_url(3, picture_host),
                   "img1v1Url": picture_url(3, picture_host),
                   "followed": False, "trans": "", "alias": [], "name": name,
                   "id": int(artist_id), "publishTime": 1700000000000, "picId_str": "0",
                   "img1v1Id_str": "0", "mvSize": 0},
        "hotAlbums": [album_object(scenario, a, picture_host) for a in page],
        "more": offset + limit < len(albums),
        "code": 200,
    }
    page_setup = dict(setup, **((setup.get("pages") or {}).get(str(offset)) or {}))
    return _kind_answer(page_setup, answer, answer, "hotAlbums")


def short_link_answer(scenario, host, target):
    """The short-link hosts' answer for /<code>: a 302 (or the scenario's
    status) to the scenario's "short_links": {"<code>": URL | {"location": URL,
    "status": N}}; a code it does not name answers 404."""
    code = urllib.parse.urlsplit(target).path.lstrip("/")
    link = (scenario.get("short_links") or {}).get(code)
    if link is None:
        return Answer(404, b"<html><body>404 Not Found</body></html>")
    if isinstance(link, str):
        link = {"location": link}
    answer = Answer(int(link.get("status", 302)), b"<html><body>Moved</body></html>",
                    {"Location": link["location"]})
    return answer


# ---------------------------------------------------------------------------
# Page generators, in the shape of the real service's pages


def _e(text):
    return html.escape(text, quote=True)


_PAGE_HEAD = """<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="keywords" content="歌手,音乐&amp;歌曲">
<title>{title} - 网易云音乐</title>
<!-- <ul id="m-artist-box"><li><a href="/artist?id=0">注释里的歌手</a></li></ul> -->
<script type="text/javascript">
var GRecommend = {{"items": "<li class=\\"itm\\"><a href=\\"/song?id=0\\">脚本里的歌<\\/a><\\/li>"}};
if (window.top != window) {{ document.write("<li>frame<\\/li>"); }}
</script>
<style>ul.f-hide {{ display: none; }} li > a::after {{ content: "<li>"; }}</style>
</head>
<body>
<div class="g-topbar">
<ul class="m-nav j-tflag">
<li><a href="/discover" class="z-slt"><em>发现音乐</em></a></li>
<li><a href="/my/">我的音乐</a></li>
<li><a href="/friend">关注&nbsp;&amp;&nbsp;动态</a></li>
</ul>
</div>
"""

_PAGE_TAIL = """<div class="g-ft">
<p class="copy">网易公司版权所有&copy;1997-2024 &#39;杭州乐读科技&#39;</p>
<ol class="list"><li><a href="/artist?id=999999" class="nm">页脚的链接</a></li></ol>
</div>
<script>window.NEJ_CONF = {root: "/", p: "<li><a href='/song?id=1'>x<\\/a><\\/li>"};</script>
</body>
</html>
"""


def _artist_style(artist, index):
    return artist.get("style", "cover" if index < 10 else "plain")


def _cover_href(artist):
    return artist.get("href", "/artist?id=" + str(artist["id"]))


def _name_href(artist):
    """The real page writes its name links with a space before the path."""
    return artist.get("href", " /artist?id=" + str(artist["id"]))


def _artist_href(artist, index):
    """The href the program takes an artist's id from: the entry's first link,
    which is the cover link where there is one."""
    return _cover_href(artist) if _artist_style(artist, index) == "cover" else _name_href(artist)


def browser_query(value):
    """A query value as a browser requests it when it follows a link: C0
    controls and spaces stripped from both ends, tabs and line breaks removed,
    then every byte a query cannot hold percent-encoded."""
    value = value.strip("".join(chr(c) for c in range(0x21)))
    value = "".join(c for c in value if c not in "\t\n\r")
    out = []
    for byte in value.encode("utf-8"):
        if byte <= 0x20 or byte >= 0x7F or chr(byte) in "\"#'<>":
            out.append("%%%02X" % byte)
        else:
            out.append(chr(byte))
    return "".join(out)


def _artist_entry(artist, index):
    href = _e(_name_href(artist))
    cover_href = _e(_cover_href(artist))
    name = _e(artist["name"])
    if _artist_style(artist, index) == "cover":
        return ('<li>\n<div class="u-cover u-cover-5">\n'
                '<img src="https://p1.music.126.net/%d.jpg?param=130y130">'
                '<a href="%s" class="msk" title="%s的音乐"><img src="/s.gif" alt=""></a>\n'
                '</div>\n<p>'
                '<a href="%s" class="nm nm-icn f-thide s-fc0" title="%s的音乐">%s</a>'
                '<a href="/user/home?id=%d" class="f-tdn" title="%s的个人主页">'
                '<i class="u-icn u-icn-5"></i></a></p>\n</li>\n'
                % (index, cover_href, name, href, name, name, 1000 + index, name))
    return ('<li class="sml"><a href="%s" class="nm nm-icn f-thide s-fc0" title="%s的音乐">%s</a>'
            '&nbsp;<a href="/user/home?id=%d" class="f-tdn"><i class="u-icn u-icn-5"></i></a>'
            '</li>\n' % (href, name, name, 1000 + index))


def category_page(artists, category="1001"):
    """HTML of a category page listing `artists` (dicts with "name", "id",
    optional "href" and "style"); None gives the page without the artist box."""
    parts = [_PAGE_HEAD.format(title="歌手分类 " + _e(str(category)))]
    parts.append('<div class="g-bd2 f-cb">\n<div class="g-sd2">\n'
                 '<ul class="nav f-cb" id="cat-nav">\n'
                 '<li><a href="/discover/artist/cat?id=1001" class="cat-flag">华语男歌手</a></li>\n'
                 '<li><a href="/discover/artist/cat?id=1002" class="cat-flag">华语女歌手</a></li>\n'
                 '</ul>\n</div>\n<div class="g-mn2">\n')
    parts.append('<ul class="n-ltlst f-cb" id="initial-selector">'
                 '<li><a href="/discover/artist/cat?id=%s&amp;initial=65">A</a></li>'
                 '<li><a href="/discover/artist/cat?id=%s&amp;initial=0">其他</a></li></ul>\n'
                 % (_e(str(category)), _e(str(category))))
    if artists is not None:
        parts.append('<div class="m-sgerlist">\n<ul class="m-cvrlst m-cvrlst-5 f-cb" '
                     'id="m-artist-box">\n')
        for i, artist in enumerate(artists):
            parts.append(_artist_entry(artist, i))
        parts.append('</ul>\n</div>\n')
    parts.append('<ul class="m-artist-box"><li><a href="/artist?id=888888">类名相同的诱饵</a></li></ul>\n')
    parts.append('</div>\n</div>\n')
    parts.append(_PAGE_TAIL)
    return "".join(parts)


def verification_page():
    """HTML of the page the service shows a client it suspects in place of the
    page asked for: a slider check and its script, a 200 like any page, and no
    list of any kind."""
    return """<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>安全验证 - 网易云音乐</title>
<style>.m-verify { margin: 120px auto; width: 320px; text-align: center; }</style>
</head>
<body>
<div class="m-verify" id="verify-box">
<h3>请完成安全验证</h3>
<p class="s-fc3">检测到您的网络环境存在异常，请拖动下方滑块完成验证后继续访问。</p>
<div class="yidun" id="captcha" data-id="nc_verify"><div class="yidun_slider"></div></div>
<p class="s-fc4"><a href="/">返回首页</a></p>
</div>
<script>window.VERIFY_CONF = {scene: "artist", redirect: location.href};</script>
</body>
</html>
"""


def artist_page(songs, artist_name="歌手"):
    """HTML of an artist page listing `songs` (dicts with "name", "id", optional
    "href") in the hidden song list; None gives the page without that list."""
    parts = [_PAGE_HEAD.format(title=_e(artist_name))]
    parts.append('<div class="g-bd4 f-cb">\n<div class="g-mn4">\n'
                 '<h2 id="artist-name" data-rid="1" title="%s">%s&nbsp;</h2>\n'
                 % (_e(artist_name), _e(artist_name)))
    parts.append('<ul class="f-hide x"><li><a href="/song?id=700001">诱饵：类名不止一个</a></li></ul>\n')
    parts.append('<div class="f-hide"><ul><li><a href="/song?id=700002">诱饵：无类名的列表</a></li>'
                 '</ul></div>\n')
    if songs is not None:
        parts.append('<div id="song-list-pre-cache" data-key="track_artist_top">\n'
                     '<ul class="f-hide">')
        for song in songs:
            href = song.get("href", "/song?id=" + str(song["id"]))
            parts.append('<li><a href="%s">%s</a></li>' % (_e(href), _e(song["name"])))
        parts.append('</ul>\n<textarea id="song-list-pre-data" style="display:none;">'
                     '[{&quot;name&quot;:&quot;&lt;li&gt;&quot;}]</textarea>\n</div>\n')
    parts.append('<table class="m-table"><tbody><tr><td><ul class="s-fc3">'
                 '<li><a href="/song?id=700003">诱饵：表格里的歌</a></li></ul></td></tr>'
                 '</tbody></table>\n')
    parts.append('<ul class="F-HIDE"><li><a href="/song?id=700004">诱饵：大写类名</a></li></ul>\n')
    parts.append('</div>\n</div>\n')
    parts.append(_PAGE_TAIL)
    return "".join(parts)


# -- benchmark-sized catalogues --------------------------------------------


def generated_artists(category, artists, songs):
    """The artists of a generated category: ids "<category><5-digit index>",
    song ids "<artist id><3-digit index>"; songs are made when asked for
    (artist_songs)."""
    return [{"name": "歌手%s-%d" % (category, i), "id": "%s%05d" % (category, i),
             "generated_songs": songs} for i in range(1, artists + 1)]


def artist_songs(artist):
    """The song list of a scenario artist, generated ones included."""
    if "generated_songs" in artist:
        return [{"name": "歌曲%s之%d" % (artist["id"], j), "id": "%s%03d" % (artist["id"], j)}
                for j in range(1, artist["generated_songs"] + 1)]
    return artist.get("songs", [])


def scenario_categories(scenario):
    """The scenario's categories with the generated catalogue added."""
    categories = dict(scenario.get("categories") or {})
    generated = scenario.get("catalogue")
    if generated:
        for number in generated.get("categories", []):
            categories.setdefault(str(number), generated_artists(
                number, int(generated.get("artists", 0)), int(generated.get("songs", 0))))
    return categories


def _filler_units():
    """Self-contained fragments in the manner of the real pages' sidebars,
    inline scripts and hidden data; none of them is an entry the crawl reads."""
    units = []
    for k in range(24):
        kind = k % 3
        if kind == 0:
            items = "".join(
                '<li><div class="u-cover u-cover-6"><img src="https://p2.music.126.net/%d/%d.jpg'
                '?param=50y50" alt=""><a href="/artist?id=%d" class="msk" title="相似歌手%d"></a>'
                '</div><p class="f-thide"><a href="/artist?id=%d" class="nm nm-icn s-fc1">'
                '相似歌手%d号</a></p></li>\n' % (k, i, 50000 + 10 * k + i, i, 50000 + 10 * k + i, i)
                for i in range(5))
            units.append('<div class="n-side n-side-%d"><h3 class="u-hd3"><span class="f-ff2">'
                         '相似歌手</span></h3>\n<ul class="m-piclist f-cb">\n%s</ul></div>\n'
                         % (k, items))
        elif kind == 1:
            data = ",".join('{"id":%d,"name":"推荐歌单第%d号 · 精选","picUrl":"https://p1.music.126.net/'
                            'pl%d.jpg","playCount":%d,"trackCount":%d,"creator":{"nickname":"用户%d"}}'
                            % (900000 + 7 * k + i, i, k * 10 + i, 123456 * (i + 1), 20 + i, i)
                            for i in range(4))
            units.append('<script type="text/javascript">\nwindow.REC_%d = {"code":200,'
                         '"playlists":[%s]};\nif (window.REC_%d.code !== 200) { '
                         'document.write("<ul><li>加载失败<\\/li><\\/ul>"); }\n</script>\n'
                         % (k, data, k))
        else:
            units.append('<div class="m-info f-cb"><p class="s-fc3">热门评论 %d：'
                         '<span class="j-flag">这首歌陪伴了我整个青春 &amp; 夏天……</span></p>'
                         '<textarea class="f-hide-data" style="display:none;">'
                         '[{&quot;t&quot;:%d,&quot;c&quot;:&quot;&lt;li&gt;好听&lt;/li&gt;&quot;}]'
                         '</textarea><table class="m-table"><tr><td><a href="/album?id=%d">'
                         '专辑《第%d张》</a></td><td><span class="s-fc4">2019-0%d-1%d</span></td>'
                         '</tr></table></div>\n' % (k, k, 70000 + k, k, 1 + k % 9, k % 10))
    return units


_filler = {"data": b"", "ends": [0]}
_filler_lock = threading.Lock()


def page_filler(size):
    """Filler markup of exactly `size` bytes of UTF-8 (none below 9): whole
    fragments, then a comment for the rest."""
    if size < 9:
        return b""
    with _filler_lock:
        units = None
        while _filler["ends"][-1] + 9 <= size:
            units = units or _filler_units()
            unit = units[(len(_filler["ends"]) - 1) % len(units)].encode("utf-8")
            _filler["data"] += unit
            _filler["ends"].append(_filler["ends"][-1] + len(unit))
        data, ends = _filler["data"], _filler["ends"]
    end = ends[bisect.bisect_right(ends, size - 9) - 1]
    return b"".join((data[:end], b"<!--", b"." * (size - end - 7), b"-->"))


def padded_page(page, size):
    """The page (bytes or str) as bytes with filler before its footer, `size`
    bytes in all; a page already that large stays as it is."""
    if isinstance(page, str):
        page = page.encode("utf-8")
    if size <= len(page):
        return page
    at = page.rfind(b'<div class="g-ft">')
    return b"".join((page[:at], page_filler(size - len(page)), page[at:]))


def page_size_for(scenario, target):
    size = scenario.get("page_size")
    if isinstance(size, list):
        low, high = int(size[0]), int(size[1])
        return low + zlib.crc32(target.encode("utf-8")) % (high - low + 1)
    return int(size) if size else 0


def artist_id_from_href(href):
    """The id the program derives from an artist link: the prefix removed
    wherever it occurs."""
    return href.replace("/artist?id=", "")


def song_id_from_href(href):
    return href.replace("/song?id=", "")


def listed_artists(categories):
    """(artist, the id the program derives for it) for every artist of the
    categories, in order."""
    for artists in categories.values():
        for index, artist in enumerate(artists):
            yield artist, artist_id_from_href(_artist_href(artist, index))


def find_artist(scenario, artist_id):
    """The artist whose page the program is given for artist_id: the first
    one whose id goes on the wire the same way."""
    wanted = browser_query(artist_id)
    for artist, derived in listed_artists(scenario_categories(scenario)):
        if browser_query(derived) == wanted:
            return artist
    return None


def expected_crawl(scenario, category):
    """The rows a complete crawl of one category stores, in crawl order:
    (artists, songs) with artists = [(art_name, art_id)] and songs =
    [(song_name, song_id, song_art_name, song_art_id)]."""
    artists, songs = [], []
    listed_here = {str(category): scenario_categories(scenario).get(str(category), [])}
    for artist, art_id in listed_artists(listed_here):
        artists.append((artist["name"], art_id))
        listed = find_artist(scenario, art_id)
        for song in artist_songs(listed or {}):
            href = song.get("href", "/song?id=" + str(song["id"]))
            songs.append((song["name"], song_id_from_href(href), artist["name"], art_id))
    return artists, songs


# ---------------------------------------------------------------------------
# The server


class Answer:
    """A complete answer: status, headers and body, plus how to misbehave."""

    def __init__(self, status=200, body=b"", headers=None, content_type="text/html; charset=utf-8"):
        self.status = status
        self.body = body
        self.headers = [("Content-Type", content_type)] if content_type else []
        for name, value in (headers or {}).items():
            self.headers = [h for h in self.headers if h[0].lower() != name.lower()]
            if value is not None:  # null drops the header
                self.headers.append((name, value))
        self.announce = None       # Content-Length to announce if not len(body)
        self.cut_after = None      # send this many body bytes, then close
        self.pause_at = None       # (byte offset, seconds): stall inside the body
        self.pace = None           # (chunk bytes, seconds between chunks)
        self.chunked = False       # Transfer-Encoding: chunked, no Content-Length
        self.rate = None           # body bytes a second, when it is held to a rate


def _query(target):
    return urllib.parse.parse_qs(urllib.parse.urlsplit(target).query, keep_blank_values=True)


def _qint(query, name, default):
    try:
        return int(query[name][0])
    except (KeyError, ValueError, IndexError):
        return default


def _sleep(seconds):
    time.sleep(max(0.0, min(float(seconds), MAX_SLEEP)))


def _retry_after(fault):
    """The Retry-After header a status fault asks for, as a header list."""
    if "retry_after" in fault:
        return [("Retry-After", str(fault["retry_after"]))]
    if "retry_after_date" in fault:
        # The Date header sent with the answer reads the same clock a moment later.
        at = time.time() + float(fault["retry_after_date"])
        return [("Retry-After", email.utils.formatdate(at, usegmt=True))]
    return []


def _redirect(location, code=302):
    answer = Answer(int(code), b"", {"Location": location})
    return answer


class Service:
    def __init__(self, state_dir, service_host, media_host, picture_host):
        self.state_dir = state_dir
        self.service_host = service_host
        self.media_host = media_host
        self.picture_host = picture_host
        self.log_lock = threading.Lock()
        self.conn_lock = threading.Lock()
        self.conn_count = 0
        self.cache_lock = threading.Lock()
        self.cache_data = None
        self.cache = ({}, {})
        self.fault_lock = threading.Lock()
        self.fault_counts = {}
        self.fault_counts_for = None  # the scenario file they count under

    def next_conn(self):
        with self.conn_lock:
            self.conn_count += 1
            return self.conn_count

    def scenario(self):
        """The current scenario and its artist index ({artist id: artist}).
        Parsed again only when the file's bytes have changed, so a large
        catalogue costs little per request."""
        try:
            with open(os.path.join(self.state_dir, "scenario.json"), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            data = b"{}"
        with self.cache_lock:
            if self.cache_data != data:
                scenario = json.loads(data.decode("utf-8"))
                scenario["categories"] = scenario_categories(scenario)
                # Keyed by the query value a browser sends for the artist's
                # link: a request that differs in any byte finds no artist.
                index = {}
                for artist, art_id in listed_artists(scenario["categories"]):
                    index.setdefault(browser_query(art_id), artist)
                self.cache = (scenario, index)
                self.cache_data = data
            return self.cache

    def log_media(self, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self.log_lock:
            with open(os.path.join(self.state_dir, "media.jsonl"), "a", encoding="utf-8") as f:
                f.write(line)

    def fault_meets(self, key, fault):
        """Whether the fault meets this request for its key: always, or with
        "times": K only the first K since the scenario file was last written
        (a new file each time, as the tests write it)."""
        if "times" not in fault:
            return True
        try:
            written = os.stat(os.path.join(self.state_dir, "scenario.json"))
            written = (written.st_ino, written.st_mtime_ns)
        except FileNotFoundError:
            written = None
        with self.fault_lock:
            if self.fault_counts_for != written:
                self.fault_counts_for, self.fault_counts = written, {}
            seen = self.fault_counts.get(key, 0)
            self.fault_counts[key] = seen + 1
        return seen < int(fault["times"])

    def log(self, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self.log_lock:
            with open(os.path.join(self.state_dir, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(line)
                f.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeMusic/1.0"
    sys_version = ""
    timeout = 120  # an idle kept-alive connection is dropped after this

    def setup(self):
        self.accepted = time.monotonic()
        self.media_record = None
        self.last_write_at = None
        self.rate = self.paced_since = None
        if isinstance(self.request, ssl.SSLSocket):
            # The handshake runs here, in the connection's own thread, so a
            # client that never finishes it cannot block the accept loop.
            self.request.settimeout(30)
            self.request.do_handshake()
            self.tls_resumed = self.request.session_reused
        else:
            self.tls_resumed = None
        super().setup()
        self.conn = self.server.service.next_conn()
        self.seq = 0

    def log_message(self, fmt, *args):
        pass

    def finish(self):
        try:
            super().finish()
        finally:
            if self.media_record is not None:
                end = self.last_write_at if self.last_write_at is not None else time.monotonic()
                self.server.service.log_media(dict(self.media_record, end=end))

    # Every method is recorded; only GET is served.
    def do_GET(self):
        self._serve()

    def do_HEAD(self):
        self._serve(body_allowed=False)

    def do_POST(self):
        self._serve()

    def _record(self):
        self.seq += 1
        return {
            "scheme": self.server.scheme,
            "host": self.headers.get("Host", ""),
            "method": self.command,
            "target": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "port": self.server.server_address[1],
            "tls_resumed": self.tls_resumed,
            "time": time.monotonic(),
            "conn": self.conn,
            "seq": self.seq,
        }

    def _serve(self, body_allowed=True):
        service = self.server.service
        record = self._record()
        service.log(record)
        # Drain a request body so the connection stays usable.
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        scenario, self.artists = service.scenario()
        host = urllib.parse.urlsplit("//" + record["host"]).hostname or ""
        base = "%s://%s" % (self.server.scheme, record["host"] or service.service_host)
        song_id = media_song_id(host, self.path, service.media_host)
        if song_id is not None:
            self.media_record = {"host": record["host"], "target": self.path, "song": song_id,
                                 "conn": self.conn, "start": self.accepted}
            _sleep(per_song(scenario, "media_delay", song_id) or 0)
        answer = self._route(scenario, host, self.path, base, record)
        if answer is None:
            return  # the fault already handled the connection
        if song_id is not None and host == service.media_host:
            answer.rate = per_song(scenario, "media_rate", song_id)
        self._send(answer, body_allowed and self.command != "HEAD")

    # -- routing -----------------------------------------------------------

    def _route(self, scenario, host, target, base, record):
        if target.startswith("/_chain?"):
            q = _query(target)
            left = _qint(q, "n", 0)
            code = _qint(q, "code", 302)
            real = q.get("to", ["/"])[0]
            if left > 0:
                return _redirect("%s/_chain?%s" % (base, urllib.parse.urlencode(
                    {"n": left - 1, "code": code, "to": real})), code)
            return self._normal(scenario, host, real, base, record)
        faults = scenario.get("faults") or {}
        key = host + target if host + target in faults else target
        fault = faults.get(key)
        if fault is not None and not self.server.service.fault_meets(key, fault):
            fault = None
        if fault is not None:
            return self._fault(fault, scenario, host, target, base, record)
        return self._normal(scenario, host, target, base, record)

    def _fault(self, fault, scenario, host, target, base, record):
        if "status" in fault:
            answer = Answer(int(fault["status"]), ("status %s\n" % fault["status"]).encode())
            answer.headers += _retry_after(fault)
            return answer
        if "json_code" in fault:
            answer = Answer(200, _json_body(_code_answer(int(fault["json_code"]))),
                            content_type=_JSON)
            answer.headers += _retry_after(fault)
            return answer
        if fault.get("reset"):
            self.server.reset_on_close(self.request)
            self.close_connection = True
            return None
        if "redirect" in fault:
            return _redirect(fault["redirect"], fault.get("code", 302))
        if "redirect_chain" in fault:
            code = fault.get("code", 302)
            hops = int(fault["redirect_chain"])
            if hops <= 0:
                return self._normal(scenario, host, target, base, record)
            return _redirect("%s/_chain?%s" % (base, urllib.parse.urlencode(
                {"n": hops - 1, "code": code, "to": target})), code)
        if fault.get("redirect_loop"):
            return _redirect(base + target, fault.get("code", 302))
        if "stall" in fault:
            _sleep(fault["stall"])
            self.close_connection = True
            return None
        if fault.get("empty"):
            return Answer(200, b"")
        answer = self._normal(scenario, host, target, base, record)
        if "stall_after_headers" in fault:
            answer.pause_at = (0, fault["stall_after_headers"])
        elif "stall_after_bytes" in fault:
            n, seconds = fault["stall_after_bytes"]
            answer.pause_at = (int(n), seconds)
        elif "truncate" in fault:
            answer.cut_after = int(fault["truncate"])
        if "pace" in fault:
            n, seconds = fault["pace"]
            answer.pace = (max(1, int(n)), seconds)
        return answer

    def _normal(self, scenario, host, target, base, record):
        service = self.server.service
        if host == service.media_host:
            return self._media(scenario, target)
        if host == service.picture_host:
            return self._cover(scenario, target)
        if host in SHORT_LINK_HOSTS:
            _sleep(scenario.get("api_delay") or 0)
            return short_link_answer(scenario, host, target)
        pages = scenario.get("pages") or {}
        if target in pages:
            page = pages[target]
            if "body_b64" in page:
                body = base64.b64decode(page["body_b64"])
            else:
                body = page.get("body", "").encode("utf-8")
            return Answer(int(page.get("status", 200)), body, page.get("headers"))
        if target.startswith("/_t/"):
            return self._builtin(target, base, record)
        if target.startswith("/discover/artist/cat?id="):
            category = target[len("/discover/artist/cat?id="):]
            artists = (scenario.get("categories") or {}).get(category)
            return self._page(scenario, target, category_page(artists, category))
        if target.startswith("/artist?id="):
            artist = self.artists.get(target[len("/artist?id="):])
            songs = artist_songs(artist) if artist else None
            name = artist["name"] if artist else "未知歌手"
            return self._page(scenario, target, artist_page(songs, name))
        if target.startswith("/api/"):
            _sleep(scenario.get("api_delay") or 0)
        if target.startswith("/api/song/lyric?"):
            return self._lyrics(scenario, target)
        if target.startswith("/api/song/detail/?"):
            return self._details(scenario, target)
        if target.startswith(("/api/v1/album/", "/api/v6/playlist/detail", "/api/artist/albums/")):
            return self._lists(scenario, target)
        if target.startswith("/song/media/outer/url?id="):
            song_id = urllib.parse.unquote(target[len("/song/media/outer/url?id="):])
            if song_id.endswith(".mp3"):
                song_id = song_id[:-4]
            return _redirect(media_url(song_id, service.media_host), 302)
        return Answer(404, b"<html><body>404</body></html>")

    def _page(self, scenario, target, page):
        if scenario.get("page_delay"):
            _sleep(scenario["page_delay"])
        size = page_size_for(scenario, target)
        answer = Answer(200, padded_page(page, size), content_type="text/html;charset=utf8")
        # The real pages: chunked, and every answer tries to start a session.
        answer.chunked = True
        session = hashlib.md5(("%d/%d" % (self.conn, self.seq)).encode()).hexdigest()
        answer.headers += [
            ("Vary", "Accept-Encoding"),
            ("Set-Cookie", "NMTID=00O%s; Max-Age=315360000; Expires=Tue, 9 Dec 2036 "
                           "08:00:00 GMT; Path=/;" % session[:24]),
            ("Set-Cookie", "JSESSIONID-WYYY=%s%%3A%d; Path=/" % (session, 1700000000 + self.conn)),
            ("Set-Cookie", "_iuqxldmzr_=32; Max-Age=315360000; Expires=Tue, 9 Dec 2036 "
                           "08:00:00 GMT; Path=/"),
            ("Cache-Control", "no-cache, no-store"),
        ]
        return answer

    def _media(self, scenario, target):
        path = urllib.parse.urlsplit(target).path
        if not (path.startswith("/ymusic/") and path.endswith(".mp3")):
            return Answer(404, b"not found", content_type="text/plain")
        song_id = urllib.parse.unquote(path.rsplit("/", 1)[1][:-4])
        custom = (scenario.get("media") or {}).get(song_id)
        if custom is not None:
            body = base64.b64decode(custom.get("body_b64", ""))
            return Answer(int(custom.get("status", 200)), body, custom.get("headers"),
                          content_type="audio/mpeg")
        sizes = scenario.get("media_size") or {}
        size = sizes.get(song_id, sizes.get("default"))
        if size is not None:
            return Answer(200, sized_body(size), content_type="audio/mpeg")
        kinds = scenario.get("media_kind") or {}
        kind = kinds.get(song_id, kinds.get("default"))
        if kind is not None:
            return Answer(200, b"".join(media_kind_parts(kind, song_id)), content_type="audio/mpeg")
        return Answer(200, media_bytes(song_id), content_type="audio/mpeg")

    def _lyrics(self, scenario, target):
        query = _query(target)
        song_id = (query.get("id") or [""])[0]
        kinds = scenario.get("lyrics") or {}
        kind = kinds.get(song_id, kinds.get("default", "none"))
        exact = (sorted(query) == ["id", "kv", "lv", "tv"]
                 and all(query[k] == ["-1"] for k in ("lv", "kv", "tv")))
        if self.server.scheme != "https":
            return Answer(404, b"<html><body>404</body></html>")
        if not exact:
            kind = "none"
        status, content_type, body = lyric_answer(kind, song_id)
        return Answer(status, body, content_type=content_type)

    def _details(self, scenario, target):
        if self.server.scheme != "https":
            return Answer(404, b"<html><body>404</body></html>")
        ids = detail_ids(target)
        if ids is None:
            body = json.dumps({"code": 400, "msg": "参数错误"}, ensure_ascii=False).encode()
            return Answer(200, body, content_type=_JSON)
        status, content_type, body = detail_answer(ids, scenario.get("details"),
                                                   self.server.service.picture_host,
                                                   scenario.get("songs"))
        return Answer(status, body, content_type=content_type)

    def _lists(self, scenario, target):
        """An album, a playlist or a page of an artist's albums, over HTTPS
        only, for a query exactly as the program sends it (else code 400)."""
        if self.server.scheme != "https":
            return Answer(404, b"<html><body>404</body></html>")
        picture_host = self.server.service.picture_host
        parts = urllib.parse.urlsplit(target)
        path, query = parts.path, parts.query
        found = None
        if path.startswith("/api/v1/album/") and not query:
            album_id = path[len("/api/v1/album/"):]
            if album_id.isascii() and album_id.isdigit():
                found = album_answer(scenario, album_id, picture_host)
        elif path == "/api/v6/playlist/detail":
            id_part, sep, n_part = query.partition("&")
            playlist_id = id_part[len("id="):]
            if (sep and id_part.startswith("id=") and n_part == "n=1000"
                    and playlist_id.isascii() and playlist_id.isdigit()):
                found = playlist_answer(scenario, playlist_id, picture_host)
        elif path.startswith("/api/artist/albums/"):
            artist_id = path[len("/api/artist/albums/"):]
            q = urllib.parse.parse_qs(query, keep_blank_values=True)
            offset, limit = q.get("offset", [""]), q.get("limit", [""])
            if (artist_id.isascii() and artist_id.isdigit() and sorted(q) == ["limit", "offset"]
                    and len(offset) == 1 and len(limit) == 1 and offset[0].isdigit()
                    and limit[0].isdigit() and 1 <= int(limit[0]) <= 100):
                found = artist_albums_answer(scenario, artist_id, int(offset[0]), int(limit[0]),
                                             picture_host)
        if found is None:
            return Answer(200, _json_body({"code": 400, "msg": "参数错误"}), content_type=_JSON)
        status, content_type, body = found
        return Answer(status, body, content_type=content_type)

    def _cover(self, scenario, target):
        parts = urllib.parse.urlsplit(target)
        album_id = None
        pieces = parts.path.split("/")
        if len(pieces) == 3 and pieces[2].endswith(".jpg") and pieces[2][:-4].isdigit():
            album_id = int(pieces[2][:-4]) - picture_id(0)
        if album_id is None or album_id < 0 or parts.path != picture_path(album_id):
            return Answer(404, b"<html><body>404 Not Found</body></html>")
        kind = (scenario.get("covers") or {}).get(str(album_id)) or cover_kind(album_id)
        sized = "param=500y500" in parts.query.split("&")
        body = cover_bytes(album_id, kind, sized, scenario.get("cover_size") if sized else None)
        content_type = {"png": "image/png", "web_page": "text/html;charset=utf-8"}.get(
            kind, "image/jpeg")
        answer = Answer(200, body, content_type=content_type)
        answer.headers += [("Cache-Control", "max-age=31536000"),
                           ("Access-Control-Allow-Origin", "*")]
        return answer

    def _builtin(self, target, base, record):
        path = urllib.parse.urlsplit(target).path
        q = _query(target)
        if path == "/_t/echo":
            return Answer(200, json.dumps(record, ensure_ascii=False).encode("utf-8"),
                          content_type="application/json")
        if path == "/_t/status":
            code = _qint(q, "code", 200)
            return Answer(code, ("status %d\n" % code).encode(), content_type="text/plain")
        if path == "/_t/redirect":
            n = _qint(q, "n", 1)
            code = _qint(q, "code", 302)
            if n <= 0:
                return self._builtin("/_t/echo", base, record)
            nxt = "/_t/redirect?n=%d&code=%d" % (n - 1, code) if n > 1 else "/_t/echo"
            return _redirect(base + nxt, code)
        if path == "/_t/redirect_to":
            return _redirect(q.get("url", [""])[0], _qint(q, "code", 302))
        if path == "/_t/bytes":
            return Answer(200, det_bytes(_qint(q, "n", 0)), content_type="application/octet-stream")
        if path == "/_t/notutf8":
            return Answer(200, "<html><body><p>caf\u00e9</p></body></html>".encode("latin-1"))
        if path == "/_t/stall":
            _sleep(_qint(q, "seconds", 60))
            self.close_connection = True
            return None
        if path == "/_t/stall_body":
            after = _qint(q, "after", 0)
            total = _qint(q, "total", 2 * after if after else 1024)
            answer = Answer(200, det_bytes(total), content_type="application/octet-stream")
            answer.pause_at = (after, _qint(q, "seconds", 60))
            return answer
        if path == "/_t/truncated":
            announce = _qint(q, "announce", 1024)
            answer = Answer(200, det_bytes(announce), content_type="application/octet-stream")
            answer.cut_after = _qint(q, "send", 0)
            return answer
        return Answer(404, b"no such test route", content_type="text/plain")

    # -- sending -----------------------------------------------------------

    def _send(self, answer, body_allowed):
        if answer.status in (204, 304) or answer.status < 200:
            answer.body = b""  # these answers carry no body by definition
        self.send_response(answer.status)
        for name, value in answer.headers:
            self.send_header(name, value)
        has_length = any(name.lower() == "content-length" for name, _ in answer.headers)
        self.chunked = answer.chunked and body_allowed
        self.rate, self.paced_since = answer.rate, None
        if self.chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif not has_length:
            self.send_header("Content-Length", str(len(answer.body)))
        if self.close_connection or answer.cut_after is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.last_write_at = time.monotonic()
        self.end_headers()
        self.wfile.flush()
        if not body_allowed:
            return
        body = answer.body
        if answer.cut_after is not None:
            body = body[:answer.cut_after]
        if answer.pause_at is not None:
            offset, seconds = answer.pause_at
            self._write(body[:offset])
            self.wfile.flush()
            _sleep(seconds)
            body = body[offset:]
        if answer.pace is not None:
            chunk, seconds = answer.pace
            for at in range(0, len(body), chunk):
                if at:
                    _sleep(seconds)
                self._write(body[at:at + chunk])
                self.wfile.flush()
            body = b""
        self._write(body)
        if self.chunked and answer.cut_after is None:
            self.last_write_at = time.monotonic()
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        if answer.cut_after is not None:
            self.close_connection = True

    def _write(self, body):
        for piece in (body.chunks() if isinstance(body, sized_body) else (body,)):
            if not piece:
                continue  # no write: the answer may be whole already
            if self.rate:
                self._write_paced(piece)
                continue
            self.last_write_at = time.monotonic()
            if not self.chunked:
                self.wfile.write(piece)
                continue
            for at in range(0, len(piece), 16384):
                part = piece[at:at + 16384]
                self.wfile.write(b"%x\r\n" % len(part))
                self.wfile.write(part)
                self.wfile.write(b"\r\n")

    def _write_paced(self, piece):
        """Writes at self.rate bytes a second, counted from the first piece."""
        if self.paced_since is None:
            self.paced_since, self.paced_bytes = time.monotonic(), 0
        for at in range(0, len(piece), 65536):
            part = piece[at:at + 65536]
            # A piece goes once the rate allows all of it: a body of B bytes
            # takes B / rate seconds.
            wait = (self.paced_since + (self.paced_bytes + len(part)) / float(self.rate)
                    - time.monotonic())
            if wait > 0:
                time.sleep(wait)
            self.last_write_at = time.monotonic()
            self.wfile.write(part)
            self.paced_bytes += len(part)

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout, TimeoutError):
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, scheme, service, context=None):
        self.scheme = scheme
        self.service = service
        self.resetting = set()
        self.resetting_lock = threading.Lock()
        super().__init__(address, Handler)
        if context is not None:
            self.socket = context.wrap_socket(self.socket, server_side=True,
                                              do_handshake_on_connect=False)

    def reset_on_close(self, request):
        with self.resetting_lock:
            self.resetting.add(request)

    def shutdown_request(self, request):
        # A connection to reset is closed at once with no time to linger,
        # which sends RST; the usual shutdown would send FIN first.
        with self.resetting_lock:
            reset = request in self.resetting
            self.resetting.discard(request)
        if not reset:
            return super().shutdown_request(request)
        request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_request(request)

    def handle_error(self, request, client_address):
        # Clients that give up (a rejected certificate, a time-out) are part
        # of the tests; note them quietly instead of printing tracebacks.
        exc = sys.exc_info()[1]
        try:
            with open(os.path.join(self.service.state_dir, "errors.log"), "a") as f:
                f.write("%s %s: %r\n" % (self.scheme, client_address, exc))
        except OSError:
            pass


def _tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def _watch_parent(parent, cleanup_dir):
    # If the sandbox is killed outright, nobody stops us: leave with it, also
    # when it died before we got here.
    while True:
        if os.getppid() != parent:
            if cleanup_dir:
                shutil.rmtree(cleanup_dir, ignore_errors=True)
            os._exit(0)
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--state", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--untrusted-cert", required=True)
    parser.add_argument("--untrusted-key", required=True)
    parser.add_argument("--service-host", default="music.163.com")
    parser.add_argument("--media-host", default=MEDIA_HOST_DEFAULT)
    parser.add_argument("--picture-host", default=PICTURE_HOST_DEFAULT)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--https-port", type=int, default=443)
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--untrusted-port", type=int, default=8443)
    parser.add_argument("--unknown-ca-cert", required=True)
    parser.add_argument("--unknown-ca-key", required=True)
    parser.add_argument("--unknown-ca-port", type=int, default=8444)
    parser.add_argument("--parent-pid", type=int, default=0,
                        help="leave when this process is no longer our parent")
    parser.add_argument("--cleanup-dir", default="",
                        help="directory to remove when leaving that way")
    args = parser.parse_args()

    service = Service(args.state, args.service_host, args.media_host, args.picture_host)
    servers = [
        Server((args.address, args.https_port), "https", service,
               _tls_context(args.cert, args.key)),
        Server((args.address, args.http_port), "http", service),
        Server((args.address, args.untrusted_port), "https", service,
               _tls_context(args.untrusted_cert, args.untrusted_key)),
        Server((args.address, args.unknown_ca_port), "https", service,
               _tls_context(args.unknown_ca_cert, args.unknown_ca_key)),
    ]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    if args.parent_pid:
        threading.Thread(target=_watch_parent, args=(args.parent_pid, args.cleanup_dir),
                         daemon=True).start()
    # Sockets are bound and listening: connections are queued from here on.
    with open(os.path.join(args.state, "ready"), "w") as f:
        f.write(str(os.getpid()))
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
