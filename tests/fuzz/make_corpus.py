#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>/): ordinary inputs
and hostile ones (deep nesting, huge counts, invalid UTF-8, control characters). The plain suite
replays them (tst_fuzz_corpus); scripts/fuzz.sh starts libFuzzer from them."""
import json
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "corpus")
DEEP = 65000  # past what a recursive copy of the value survives on an 8 MiB stack


def deep(depth=DEEP):
    return b"[" * depth + b"]" * depth


def members(count):
    return b"{" + b",".join(b'"k%d":%d' % (i, i) for i in range(count)) + b"}"


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


STATE_FILES = ["songs.json", "library_roots.json", "dj_set_roots.json",
               "video_search_folders.json", "singers.json", "dj_history.json",
               "karaoke_history.json", "background.json", "skin.json", "file_cache.json",
               "window_state.json", "sound_effects.json", "last_15_played.json"]


def state(file, name, data):
    write("state_files", "%s-%s" % (file.replace(".json", ""), name),
          bytes([STATE_FILES.index(file)]) + data)


def main():
    shutil.rmtree(ROOT, ignore_errors=True)
    song = {"id": "1", "title": "Canci\u00f3n", "artist": "A", "path": "/m/a.mp3",
            "duration": 212.5, "bpm": 120.0, "key": "Am", "source": "local",
            "is_karaoke": False, "direct_url": "", "has_cdg": False}
    songs = json.dumps([song, {"path": "/only/path.mp3"}], indent=2).encode()

    # State files through the store.
    ordinary = {
        "songs.json": songs,
        "library_roots.json": b'["/music", "/m\\u00fasica"]',
        "dj_set_roots.json": b'["/sets"]',
        "video_search_folders.json": b'["/videos"]',
        "singers.json": b'{"saved_at": 9999999999.0, "ttl_hours": 7, "singers": [{"id": "s",'
                        b' "name": "Ana", "songs": [{"title": "x", "pitch": 2}]}]}',
        "dj_history.json": b'[{"title": "t", "artist": "a", "date": "2026-12-14T21:05:09.123456",'
                           b' "source": "local", "path": "/a.mp3"}]',
        "karaoke_history.json": b'[{"singer": "Ana", "song": "x", "date": "2026-12-14T21:05:09"}]',
        "background.json": b'{"path": "/pics/a.png"}',
        "skin.json": b'{"skin": "neon"}',
        "file_cache.json": b'{"cached_paths": ["/b.mp3", "/a.mp3"]}',
        "window_state.json": b'{"width": 1400, "height": 820}',
        "sound_effects.json": json.dumps([{"name": "FX %d" % (i + 1), "path": ""}
                                          for i in range(22)]).encode(),
        "last_15_played.json": b'{"last_15": ["A|B", "Caf\\u00e9|Unknown"]}',
    }
    for file, data in ordinary.items():
        state(file, "ordinary", data)
        state(file, "invalid-utf8", data.replace(b"a", b"\xff\xfe", 1))
        state(file, "control-chars", data.replace(b"a", b"\x01\x1b[31m", 1))
    for file in ("songs.json", "window_state.json", "last_15_played.json"):
        state(file, "deep", b'{"a": ' + deep() + b"}" if file != "songs.json" else deep())
    state("dj_history.json", "many-members", b"[" + members(12000) + b"]")
    state("window_state.json", "huge-numbers",
          b'{"width": 1e308, "height": -99999999999999999999999}')
    state("singers.json", "huge-numbers", b'{"saved_at": 1e400, "singers": []}')
    state("sound_effects.json", "many-slots", json.dumps([{"name": "x"}] * 500).encode())
    state("last_15_played.json", "many", json.dumps({"last_15": ["t|a"] * 2000}).encode())

    # The fast song-list reader against the JSON library.
    write("song_list", "ordinary", songs)
    write("song_list", "escapes", b'[{"title": "a\\"b\\\\c\\u00e9\\ud83c\\udfb5\\n", "bpm": null,'
                                  b' "is_karaoke": true, "extra": [1, {"x": 2}]}]')
    write("song_list", "lone-surrogate", b'[{"title": "\\udc00"}]')
    write("song_list", "invalid-utf8", b'[{"title": "\xc3\x28"}]')
    write("song_list", "control-chars", b'[{"title": "a\x01b"}]')
    write("song_list", "numbers", b'[{"duration": -0, "bpm": 1e308}, {"duration": 1e999},'
                                  b' {"bpm": 0.1e-400}]')
    write("song_list", "bom", b"\xef\xbb\xbf" + songs)
    write("song_list", "deep", deep())
    write("song_list", "many", json.dumps([{"path": "/p%d" % i} for i in range(3000)]).encode())

    # mpv IPC lines.
    write("mpv_replies", "ordinary", b'{"data": 12.5, "request_id": 1, "error": "success"}\n'
                                     b'{"event": "playback-restart"}\n'
                                     b'{"data": {"a": [1, 2, {"b": null}]}, "request_id": 2,'
                                     b' "error": "success"}\n'
                                     b'{"request_id": 3, "error": "property unavailable"}\n')
    write("mpv_replies", "deep", b'{"request_id": 1, "error": "success", "data": ' + deep() +
          b"}\n")
    write("mpv_replies", "invalid-utf8", b'{"data": "\xff\xfe", "request_id": 1, '
                                         b'"error": "success"}\n')
    write("mpv_replies", "control-chars", b'{"data": "a\x00b", "request_id": 1}\n\x01\x02\n')
    write("mpv_replies", "huge-ids", b'{"request_id": 99999999999999999999999, "data": 1}\n'
                                     b'{"request_id": -1e308}\n')
    write("mpv_replies", "many-members", b'{"request_id": 1, "data": ' + members(12000) + b"}\n")

    # Web-service replies: queue polls and server messages.
    write("web_replies", "queue", b'{"ok": true, "items": [{"id": 7, "singer_name": "Luz",'
                                  b' "title": "Song", "video_id": "abcDEF12345"}, {"type": "dj"},'
                                  b' {"singer": "NoId", "youtube_url":'
                                  b' "https://www.youtube.com/watch?v=bbbbbbbbbbb"}]}')
    write("web_replies", "messages", b'{"messages": [{"id": "m1", "title": "t", "body": "b"},'
                                     b' {"msg_key": 0, "title": "x"}, 3, null]}')
    write("web_replies", "control-chars", b'{"items": {"id": "\\u0007", "singer": "\\u202eEve'
                                          b'\\u0000", "title": "\x1b[31m", "video_id":'
                                          b' "aaaaaaaaaaa"}}')
    write("web_replies", "invalid-utf8", b'[{"title": "\xff", "video_id": "aaaaaaaaaaa"}]')
    write("web_replies", "deep-items", b'{"items": ' + deep() + b"}")
    write("web_replies", "deep-list", deep())
    write("web_replies", "many-members", members(12000))
    write("web_replies", "many-items", b'{"items": [' + b",".join(
        b'{"id": %d, "video_id": "abcDEF%05d"}' % (i, i) for i in range(2000)) + b"]}")

    # yt-dlp listings (first byte odd) and downloaded lists (first byte even).
    listing = {"title": "List", "entries": [{"id": "abcDEF12345", "title": "One",
                                             "url": "https://www.youtube.com/watch?v=abcDEF12345"},
                                            {"id": "x", "title": None}, None]}
    write("import_lists", "listing", b"\x01" + json.dumps(listing).encode())
    write("import_lists", "listing-deep", b"\x01" + b'{"entries": ' + deep() + b"}")
    write("import_lists", "listing-many", b"\x01" + json.dumps(
        {"entries": [{"id": "v%09d" % i} for i in range(2000)]}).encode())
    write("import_lists", "listing-invalid-utf8", b'\x01{"title": "\xff", "entries": []}')
    write("import_lists", "m3u", b"\x00#EXTM3U\r\n#EXTINF:1,One\r\nhttp://a.example/1.mp3\n"
                                 b"#EXTINF:2\nhttps://b.example/2.mp3\n")
    write("import_lists", "pls", b"\x00[playlist]\nNumberOfEntries=999999999\n"
                                 b"File999999999999999999=http://a.example/x\nTitle2=\x01two\n"
                                 b"File2=https://b.example/y\n")
    write("import_lists", "plain-control-chars", b"\x00http://a.example/\x01x\n"
                                                 b"https://b.example/\x7fz\n#c\n\xff\xfe\n")

    # History dates.
    for name, text in [("ordinary", "2026-12-14T21:05:09.123456"), ("no-micro",
                       "2026-12-14T21:05:09"), ("zone", "2026-12-14 21:05:09,5+05:30"),
                       ("utc", "2026-12-14T21:05Z"), ("bad-day", "2026-02-30T00:00:00"),
                       ("far", "9999-12-31T23:59:59.999999"), ("early", "0001-01-01T00:00:00"),
                       ("control-chars", "2026-12-14T21:05:09\x00\x01"),
                       ("rounding", "2026-12-14T21:05:59.9999995")]:
        write("history_dates", name, text)
    write("history_dates", "invalid-utf8", b"2026-12-14T\xff21:05:09")


if __name__ == "__main__":
    main()
