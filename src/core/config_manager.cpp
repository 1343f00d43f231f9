/*
 * Keeps songs, folder lists, histories, the karaoke queue and small settings in memory and in JSON
 * files under `config_dir`. The constructor loads them, with defaults for what is missing or
 * unusable, and copies a damaged file aside before a save replaces it. The song list has a
 * streaming writer and a strict fast reader, backed by the general JSON route. `_lock` guards the
 * song and folder lists, a lock per file guards the disk, and a generation counter stops an older
 * save from replacing a newer one. The destructor waits for background writes.
 */
#include "core/config_manager.h"

#include "core/background_writer.h"
#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/play_history_index.h"
#include "core/paths.h"
#include "core/text_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QTimeZone>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <utility>

namespace morvelin {

namespace {

// These names serve three purposes: the file in `config_dir`, the key of its slot in `_files`, and
// the lane of the background writer. A new file needs its name in the constructor's list as well.
const QString k_songs = QStringLiteral("songs.json");
const QString k_library_roots = QStringLiteral("library_roots.json");
const QString k_dj_set_roots = QStringLiteral("dj_set_roots.json");
const QString k_video_folders = QStringLiteral("video_search_folders.json");
const QString k_singers = QStringLiteral("singers.json");
const QString k_dj_history = QStringLiteral("dj_history.json");
const QString k_karaoke_history = QStringLiteral("karaoke_history.json");
const QString k_background = QStringLiteral("background.json");
const QString k_skin = QStringLiteral("skin.json");
const QString k_file_cache = QStringLiteral("file_cache.json");
const QString k_window_state = QStringLiteral("window_state.json");
const QString k_sound_effects = QStringLiteral("sound_effects.json");
const QString k_last_15 = QStringLiteral("last_15_played.json");

constexpr int k_indented = 2;
constexpr int k_one_line = -1;

std::string to_std(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString to_q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString type_name(const ordered_json& value) {
    return QString::fromUtf8(value.type_name());
}

// A text held at `key` of a map; empty when absent or not a text.
QString text_at(const ordered_json& map, const char* key) {
    if (!map.is_object()) return QString();
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return QString();
    return to_q(it->get_ref<const std::string&>());
}

// Elements of a stored list of texts. Empty texts and nulls are skipped as the format allows;
// numbers are kept as their text; anything else cannot be read and is counted in `unreadable`.
QStringList texts_of(const ordered_json& list, int* unreadable) {
    // For example ["a", "", 7, null, true] gives "a" and "7" and adds one to `unreadable`, for the
    // `true`.
    QStringList out;
    for (const ordered_json& element : list) {
        if (element.is_string()) {
            if (!element.get_ref<const std::string&>().empty())
                out.append(to_q(element.get_ref<const std::string&>()));
        } else if (element.is_number()) {
            out.append(to_q(element.dump()));
        } else if (!element.is_null()) {
            ++*unreadable;
        }
    }
    return out;
}

// Keeps the first of equal paths and the order of the rest: "/a/b/" and "/a//b" both normalise to
// "/a/b" and leave one entry. With `existing_folders_only` a path that is not a folder at this
// moment is dropped.
QStringList normalized_unique(const QStringList& list, bool existing_folders_only) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& entry : list) {
        if (entry.isEmpty()) continue;
        const QString path = normalize_path(entry);
        if (path.isEmpty() || seen.contains(path)) continue;
        if (existing_folders_only && !QFileInfo(path).isDir()) continue;
        seen.insert(path);
        out.append(path);
    }
    return out;
}

ordered_json json_texts(const QStringList& list) {
    ordered_json out = ordered_json::array();
    for (const QString& text : list)
        out.push_back(to_std(text));
    return out;
}

QString one_decimal(double value) {
    return QString::number(value, 'f', 1);
}

} // namespace

// --- the song list file, without the JSON tree ---

namespace {

// Appends JSON text through a raw pointer. `_w` is the next free byte and `_end` the end of the
// memory in `_out`; each append first calls `ensure` for its largest possible size and then writes
// without further checks. An append that asks for too little room would write past the buffer.
class SongListWriter {
public:
    // Writes into `buffer`'s memory, so a list saved again and again reuses pages already mapped.
    SongListWriter(QByteArray&& buffer, size_t expected) : _out(std::move(buffer)) {
        // Sizing the array to its whole capacity makes all memory it already owns writable without
        // a new allocation. The minimum of 1 covers an empty buffer.
        _out.resize(std::max<qsizetype>(_out.capacity(), 1));
        _w = _out.data();
        _end = _w + _out.size();
        ensure(expected);
    }

    template <size_t N> void lit(const char (&text)[N]) {
        // N counts the closing zero of the literal, so one byte more is asked for than the N - 1
        // that are copied.
        ensure(N);
        std::memcpy(_w, text, N - 1);
        _w += N - 1;
    }

    // The escapes of a JSON dump with every non-ASCII character as \uXXXX.
    void string(const QString& text) {
        const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
        const size_t count = static_cast<size_t>(text.size());
        ensure(count * 6 + 2);
        char* w = _w;
        *w++ = '"';
        static const char hex[] = "0123456789abcdef";
        for (size_t i = 0; i < count; ++i) {
            const char16_t c = units[i];
            if (c >= 0x20 && c < 0x7f && c != u'"' && c != u'\\') {
                *w++ = static_cast<char>(c);
                continue;
            }
            *w++ = '\\';
            switch (c) {
            case u'"':
                *w++ = '"';
                break;
            case u'\\':
                *w++ = '\\';
                break;
            case u'\b':
                *w++ = 'b';
                break;
            case u'\t':
                *w++ = 't';
                break;
            case u'\n':
                *w++ = 'n';
                break;
            case u'\f':
                *w++ = 'f';
                break;
            case u'\r':
                *w++ = 'r';
                break;
            // Four hex digits from the highest to the lowest: 0x00e9 gives 0, 0, e, 9. Surrogate
            // halves are written one by one, which is how JSON spells a character outside the
            // basic plane.
            default:
                *w++ = 'u';
                *w++ = hex[(c >> 12) & 0xf];
                *w++ = hex[(c >> 8) & 0xf];
                *w++ = hex[(c >> 4) & 0xf];
                *w++ = hex[c & 0xf];
            }
        }
        *w++ = '"';
        _w = w;
    }

    void number(double value) {
        // JSON has no spelling for infinity or NaN. `PlainSongListReader` reads the null back as
        // 0.0.
        if (!std::isfinite(value)) {
            lit("null");
            return;
        }
        // The library's to_chars writes the shortest text that reads back as the same double,
        // without a closing zero, and returns the position after it: 128.0 becomes "128.0".
        ensure(64);
        _w = nlohmann::detail::to_chars(_w, _w + 64, value);
    }

    void boolean(bool value) {
        if (value)
            lit("true");
        else
            lit("false");
    }

    // Cuts the array to what was written and moves it out. The pointers no longer belong to this
    // writer afterwards, so this must be the last call.
    QByteArray take() {
        _out.truncate(static_cast<qsizetype>(_w - _out.data()));
        return std::move(_out);
    }

    qsizetype pending() const { return static_cast<qsizetype>(_w - _out.constData()); }
    const char* data() const { return _out.constData(); }
    // Rewinds without freeing, so later text overwrites the same bytes; whatever `data` and
    // `pending` described must have been used by then.
    void restart() { _w = _out.data(); }

private:
    void ensure(size_t room) {
        if (static_cast<size_t>(_end - _w) < room) grow(room);
    }
    // At least doubles the memory, or takes what is needed when that is more: 4096 full bytes and
    // a request for 10000 give 14096. Both pointers are worked out again from the offset, because
    // resize may move the bytes.
    void grow(size_t room) {
        const qsizetype used = static_cast<qsizetype>(_w - _out.data());
        const qsizetype size =
            std::max<qsizetype>(_out.size() * 2, used + static_cast<qsizetype>(room));
        _out.resize(size);
        _w = _out.data() + used;
        _end = _out.data() + _out.size();
    }

    QByteArray _out;
    char* _w = nullptr;
    char* _end = nullptr;
};

// A strict single-pass reader for the shape in which song lists are saved. It repairs nothing and
// reports nothing: the first thing it does not expect gives up the whole read, and `_load_songs`
// then goes through the general JSON reader, which can describe the damage. When in doubt this
// class must fail rather than return a different result.
class PlainSongListReader {
public:
    explicit PlainSongListReader(const QByteArray& bytes)
        : _p(bytes.constData()), _end(bytes.constData() + bytes.size()) {}

    // After a false the vector may hold the songs read so far, so the caller must discard it.
    bool read(std::vector<SongPtr>& out) {
        ws();
        if (!eat('[')) return false;
        ws();
        if (eat(']')) return at_end();
        for (;;) {
            ws();
            SongPtr song = read_song();
            if (!song) return false;
            out.push_back(std::move(song));
            ws();
            // The next round requires an opening brace, so a comma before the closing bracket
            // fails.
            if (eat(',')) continue;
            if (eat(']')) return at_end();
            return false;
        }
    }

private:
    enum class Kind { Fail, Text, Number, True, False, Null };

    void ws() {
        while (_p < _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t'))
            ++_p;
    }
    bool eat(char c) {
        if (_p < _end && *_p == c) {
            ++_p;
            return true;
        }
        return false;
    }
    // After the closing bracket nothing but white space may follow.
    bool at_end() {
        ws();
        return _p == _end;
    }
    // What follows the word is not looked at here: "truex" passes and then fails where a comma or
    // closing brace is expected.
    bool word(const char* text, size_t length) {
        if (static_cast<size_t>(_end - _p) < length || std::memcmp(_p, text, length) != 0)
            return false;
        _p += length;
        return true;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Reads exactly four digits and moves on only when they are all good. "00e9" runs through 0,
    // 0, 14 and 233.
    bool hex4(char16_t* unit) {
        if (_end - _p < 4) return false;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(_p[i]);
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        _p += 4;
        *unit = static_cast<char16_t>(value);
        return true;
    }

    // A string after its opening quote. Plain runs are decoded as UTF-8 in one go; invalid
    // UTF-8, raw control characters and lone surrogates give up.
    bool string(QString* out) {
        const char* run = _p;
        bool has_high = false;
        while (_p < _end) {
            const unsigned char c = static_cast<unsigned char>(*_p);
            // A closing quote reached without bytes above 0x7f ends the common case. `resize(0)`
            // empties the target so that the text replaces it, and the quote is stepped over only
            // when the text was taken.
            if (c == '"' && !has_high) {
                out->resize(0);
                return append_utf8(out, run, _p) && (++_p, true);
            }
            if (c == '\\' || c == '"') break;
            if (c < 0x20) return false;
            has_high = has_high || c >= 0x80;
            ++_p;
        }
        // A string with escapes (or non-ASCII text): the general path.
        _p = run;
        QString text;
        // `plain` marks where the bytes not yet copied begin. It moves only after an escape, so a
        // run between two escapes is decoded in one call.
        const char* plain = _p;
        while (_p < _end) {
            const unsigned char c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                if (!append_utf8(&text, plain, _p)) return false;
                ++_p;
                *out = std::move(text);
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                ++_p;
                continue;
            }
            if (!append_utf8(&text, plain, _p)) return false;
            ++_p;
            // A backslash as the last byte of the input has nothing to escape.
            if (_p >= _end) return false;
            const char e = *_p++;
            switch (e) {
            case '"':
                text += QLatin1Char('"');
                break;
            case '\\':
                text += QLatin1Char('\\');
                break;
            case '/':
                text += QLatin1Char('/');
                break;
            case 'b':
                text += QLatin1Char('\b');
                break;
            case 'f':
                text += QLatin1Char('\f');
                break;
            case 'n':
                text += QLatin1Char('\n');
                break;
            case 'r':
                text += QLatin1Char('\r');
                break;
            case 't':
                text += QLatin1Char('\t');
                break;
            case 'u': {
                char16_t unit = 0;
                if (!hex4(&unit)) return false;
                if (QChar::isHighSurrogate(unit)) {
                    char16_t low = 0;
                    if (!word("\\u", 2) || !hex4(&low) || !QChar::isLowSurrogate(low)) return false;
                    text += QChar(unit);
                    text += QChar(low);
                } else if (QChar::isLowSurrogate(unit)) {
                    return false;
                } else {
                    text += QChar(unit);
                }
                break;
            }
            default:
                return false;
            }
            // The next plain run starts behind the whole escape, including the second half of a
            // surrogate pair.
            plain = _p;
        }
        return false;
    }

    // Callers cut runs at quotes and backslashes. Those bytes cannot occur inside a multi-byte
    // UTF-8 character, so each run can be decoded by itself.
    static bool append_utf8(QString* out, const char* from, const char* to) {
        if (from == to) return true;
        bool ascii = true;
        for (const char* c = from; c < to && ascii; ++c)
            ascii = static_cast<unsigned char>(*c) < 0x80;
        if (ascii) {
            out->append(QLatin1StringView(from, static_cast<qsizetype>(to - from)));
            return true;
        }
        // With the stateless flag, a character cut off at the end of the run counts as an error
        // instead of being kept for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder(QByteArrayView(from, static_cast<qsizetype>(to - from)));
        if (decoder.hasError()) return false;
        out->append(text);
        return true;
    }

    // Walks the JSON number grammar by hand, because from_chars alone would also accept "inf" or
    // "01". With "01" the walk stops after the zero, and the digit left over fails at the next
    // comma or brace.
    bool number(double* out) {
        const char* start = _p;
        if (_p < _end && *_p == '-') ++_p;
        if (_p >= _end) return false;
        if (*_p == '0') {
            ++_p;
        } else if (*_p >= '1' && *_p <= '9') {
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
        } else {
            return false;
        }
        if (_p < _end && *_p == '.') {
            ++_p;
            const char* digits = _p;
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
            if (_p == digits) return false;
        }
        if (_p < _end && (*_p == 'e' || *_p == 'E')) {
            ++_p;
            if (_p < _end && (*_p == '+' || *_p == '-')) ++_p;
            const char* digits = _p;
            while (_p < _end && *_p >= '0' && *_p <= '9')
                ++_p;
            if (_p == digits) return false;
        }
        // The conversion must use the very bytes the grammar accepted. A number too large for a
        // double, such as 1e999, is reported as out of range and ends the plain read.
        const auto result = std::from_chars(start, _p, *out);
        return result.ec == std::errc() && result.ptr == _p && std::isfinite(*out);
    }

    // The first character decides the kind. A nested list or map falls to the number branch and
    // fails there, so a song holding one is left to the general reader.
    Kind value(QString* text, double* number_out) {
        if (_p >= _end) return Kind::Fail;
        switch (*_p) {
        case '"':
            ++_p;
            return string(text) ? Kind::Text : Kind::Fail;
        case 't':
            return word("true", 4) ? Kind::True : Kind::Fail;
        case 'f':
            return word("false", 5) ? Kind::False : Kind::Fail;
        case 'n':
            return word("null", 4) ? Kind::Null : Kind::Fail;
        default:
            return number(number_out) ? Kind::Number : Kind::Fail;
        }
    }

    // Returns null for any syntax or type it does not accept, and the caller then gives up the
    // whole list. Keys may come in any order; one that appears twice keeps its last value.
    SongPtr read_song() {
        if (!eat('{')) return nullptr;
        auto song = std::make_shared<Song>();
        bool has_id = false, has_title = false, has_path = false;
        QString key, text;
        double number = 0.0;
        ws();
        if (!eat('}')) {
            for (;;) {
                ws();
                if (!eat('"') || !string(&key)) return nullptr;
                ws();
                if (!eat(':')) return nullptr;
                ws();
                text.clear();
                const Kind kind = value(&text, &number);
                if (kind == Kind::Fail) return nullptr;
                if (!assign(*song, key, kind, text, number, has_id, has_title, has_path))
                    return nullptr;
                ws();
                if (eat(',')) continue;
                if (eat('}')) break;
                return nullptr;
            }
        }
        // Defaults are set after the whole map is read, because the title may need a path that
        // came later. A song with a path "/m/a.mp3" and no title gets that path as its title; with
        // neither it becomes "Unknown".
        if (!has_id) song->id = Song::new_id();
        if (!has_title) song->title = has_path ? song->path : QStringLiteral("Unknown");
        return song;
    }

    // Same result as Song::from_dict for values of the expected type; any other type gives up.
    static bool assign(Song& song, const QString& key, Kind kind, const QString& text,
                       double number, bool& has_id, bool& has_title, bool& has_path) {
        // The three setters share one rule: the matching kind is stored, null stores the empty
        // value, and another kind returns false, which ends the plain read.
        auto set_text = [&](QString& field) {
            if (kind == Kind::Text)
                field = text;
            else if (kind == Kind::Null)
                field.clear();
            else
                return false;
            return true;
        };
        auto set_number = [&](double& field) {
            if (kind == Kind::Number)
                field = number;
            else if (kind == Kind::Null)
                field = 0.0;
            else
                return false;
            return true;
        };
        auto set_bool = [&](bool& field) {
            if (kind == Kind::True || kind == Kind::False)
                field = kind == Kind::True;
            else if (kind == Kind::Null)
                field = false;
            else
                return false;
            return true;
        };
        // The comma sets the flag whatever the value is, so an "id" of null counts as present: the
        // id becomes empty and no new one is made.
        if (key == QLatin1String("id")) return (has_id = true, set_text(song.id));
        if (key == QLatin1String("title")) return (has_title = true, set_text(song.title));
        if (key == QLatin1String("artist")) return set_text(song.artist);
        if (key == QLatin1String("path")) return (has_path = true, set_text(song.path));
        if (key == QLatin1String("duration")) return set_number(song.duration);
        if (key == QLatin1String("bpm")) return set_number(song.bpm);
        if (key == QLatin1String("key")) return set_text(song.key);
        if (key == QLatin1String("source")) return set_text(song.source);
        if (key == QLatin1String("is_karaoke")) return set_bool(song.is_karaoke);
        if (key == QLatin1String("direct_url")) return set_text(song.direct_url);
        if (key == QLatin1String("has_cdg")) return set_bool(song.has_cdg);
        return true; // unknown keys are dropped
    }

    const char* _p;
    const char* _end;
};

} // namespace

namespace {

// This pair of overloads lets `write_song_list` take a list of pointers or of values. A null
// pointer comes through as null and is skipped there.
const Song* song_of(const SongPtr& song) {
    return song.get();
}
const Song* song_of(const Song& song) {
    return &song;
}

// Serialises a list of songs or of song pointers into `buffer`, handing the bytes to `sink` in
// pieces of at least `piece` bytes (the rest at the end). Returns false as soon as `sink` does.
template <typename List, typename Sink>
bool write_song_list(const List& songs, QByteArray& buffer, qsizetype piece, Sink&& sink) {
    // A first guess at the memory, about 448 bytes a song and at most one piece, plus some slack:
    // 100 songs ask for 44800 + 4096 = 48896 bytes. A wrong guess only costs a call to `grow`.
    const size_t expected = std::min<size_t>(songs.size() * 448, static_cast<size_t>(piece)) + 4096;
    SongListWriter out(std::move(buffer), expected);
    bool ok = true;
    size_t written = 0;
    for (const auto& entry : songs) {
        const Song* song = song_of(entry);
        if (!song) continue;
        // Counts songs written, not list positions, so a null entry at the front or in the middle
        // leaves no stray comma.
        if (written++ == 0)
            out.lit("[\n  {\n    \"id\": ");
        else
            out.lit(",\n  {\n    \"id\": ");
        out.string(song->id);
        out.lit(",\n    \"title\": ");
        out.string(song->title);
        out.lit(",\n    \"artist\": ");
        out.string(song->artist);
        out.lit(",\n    \"path\": ");
        out.string(song->path);
        out.lit(",\n    \"duration\": ");
        out.number(song->duration);
        out.lit(",\n    \"bpm\": ");
        out.number(song->bpm);
        out.lit(",\n    \"key\": ");
        out.string(song->key);
        out.lit(",\n    \"source\": ");
        out.string(song->source);
        out.lit(",\n    \"is_karaoke\": ");
        out.boolean(song->is_karaoke);
        out.lit(",\n    \"direct_url\": ");
        out.string(song->direct_url);
        out.lit(",\n    \"has_cdg\": ");
        out.boolean(song->has_cdg);
        out.lit("\n  }");
        // Tested after a complete song, so a piece can be larger than `piece` by up to one song,
        // and no piece is cut inside one.
        if (out.pending() >= piece) {
            ok = sink(out.data(), out.pending());
            out.restart();
            if (!ok) break;
        }
    }
    if (ok) {
        // The opening bracket is written together with the first song, so a list without songs
        // needs both brackets here.
        if (written == 0)
            out.lit("[]");
        else
            out.lit("\n]");
        // The closing text is still pending at this point, so on success the sink receives a last
        // call even when the songs ended exactly on a piece.
        ok = sink(out.data(), out.pending());
        out.restart();
    }
    // Returns the memory to the caller for its next save. This also happens after a failed sink.
    buffer = out.take();
    return ok;
}

// The whole bytes of "songs.json" for a list.
template <typename List> QByteArray serialise_song_list(const List& songs, QByteArray buffer) {
    QByteArray out;
    // With the largest possible piece size the threshold is not reached in practice, so the sink
    // runs once, with the complete text. It copies the bytes because `data` points into the
    // writer's own memory.
    write_song_list(songs, buffer, std::numeric_limits<qsizetype>::max(),
                    [&](const char* data, qsizetype size) {
                        out = QByteArray(data, size);
                        return true;
                    });
    return out;
}

// Starts the disk writing what is already in the file while the next piece is made, so the
// final flush of the save waits for little more than the last piece.
void start_writeback(QSaveFile& file) {
#if defined(Q_OS_LINUX)
    // The flush passes Qt's buffer to the kernel, since the range call sees only what is there. An
    // offset and length of zero mean the whole file, and the flag starts the writing without
    // waiting for it.
    file.flush();
    if (file.handle() >= 0) ::sync_file_range(file.handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file);
#endif
}

// 1048576 bytes, used both for streaming songs and for cutting text made beforehand.
constexpr qsizetype k_song_list_piece = 1 << 20;

} // namespace

QByteArray song_list_json(const std::vector<SongPtr>& songs, QByteArray buffer) {
    return serialise_song_list(songs, std::move(buffer));
}

std::optional<std::vector<SongPtr>> read_plain_song_list(const QByteArray& bytes) {
    // A leading byte order mark is refused here, which sends the file to the general reader.
    if (bytes.startsWith("\xEF\xBB\xBF")) return std::nullopt;
    std::vector<SongPtr> songs;
    // Only a guess that saves reallocations: 40000 bytes reserve room for 101 songs, and more
    // still fit.
    songs.reserve(static_cast<size_t>(bytes.size() / 400) + 1);
    PlainSongListReader reader(bytes);
    if (!reader.read(songs)) return std::nullopt;
    return songs;
}

QString format_history_date(double epoch_seconds) {
    // Rounding to microseconds can reach a full second, which must be carried: 1.9999999 gives 1
    // and 1000000, corrected to 2 and 0. Because of the floor, times before the epoch also get a
    // positive fraction: -0.25 becomes -1 and 750000.
    double whole = std::floor(epoch_seconds);
    long long micro = std::llround((epoch_seconds - whole) * 1e6);
    if (micro >= 1000000) {
        whole += 1.0;
        micro -= 1000000;
    }
    const QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(whole));
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // A whole second is written without a fraction; otherwise six digits are, with leading zeros,
    // so 2500 microseconds read ".002500".
    if (micro > 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg(micro, 6, 10, QLatin1Char('0'));
    return text;
}

// Accepts what `format_history_date` writes and some near forms: a space for the "T", no seconds,
// a comma before the fraction, and a zone. Anything else, or a date that does not exist, gives no
// value.
std::optional<double> parse_history_date(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,6}))?)?)"
        R"((Z|[+-]\d{2}:?\d{2})?$)"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Missing seconds are an empty capture, which toInt reads as 0: "20:30" means 20:30:00.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    double fraction = 0.0;
    // Put behind "0." the digits keep their place value however many there are: "25" is 0.25 and
    // "250000" is the same.
    if (!m.captured(7).isEmpty()) fraction = (QStringLiteral("0.") + m.captured(7)).toDouble();
    QDateTime moment;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        // Without a zone the time is local, matching how `format_history_date` writes it.
        moment = QDateTime(date, time);
    } else if (zone == QLatin1String("Z")) {
        moment = QDateTime(date, time, QTimeZone::utc());
    } else {
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        const int sign = digits.startsWith(QLatin1Char('-')) ? -1 : 1;
        // With the colon gone the digits have fixed places: "+05:30" becomes "+0530" and 5 * 3600
        // + 30 * 60 = 19800 seconds, "-0330" becomes -12600.
        const int offset = sign * (digits.mid(1, 2).toInt() * 3600 + digits.mid(3, 2).toInt() * 60);
        moment = QDateTime(date, time, QTimeZone(offset));
    }
    if (!moment.isValid()) return std::nullopt;
    return static_cast<double>(moment.toSecsSinceEpoch()) + fraction;
}

QString normalize_path(const QString& path) {
    if (path.isEmpty()) return path;
    // Works on the text alone and asks nothing of the disk: "/music/a/../b/" becomes "/music/b",
    // whether or not it exists. The separators are then those of the platform.
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

// Its lock is held over both the generation test and the write, so `written` matches what is on
// disk whenever another thread gets the lock.
struct ConfigManager::FileSlot {
    std::mutex lock;
    quint64 written = 0; // the generation of what the file holds; 0 for files without one
};

// One save of the song list with the folder lists that belong to it. The two pointers are
// borrowed, so whoever fills them must keep the list alive until `_write_song_list` returns.
struct ConfigManager::SongListWrite {
    quint64 generation = 0;
    // The list streamed into the file while it is written, or its bytes made beforehand (for a
    // list left to another thread, which outlives the caller's list).
    const std::vector<SongPtr>* shared = nullptr;
    const std::vector<Song>* values = nullptr;
    QByteArray bytes;
    QStringList library_roots;
    QStringList dj_set_roots;
    QStringList video_search_folders;
};

ConfigManager::ConfigManager(const QString& dir)
    : config_dir(dir.isEmpty() ? data_dir() : dir), sound_effects(default_sound_effects()) {
    // The slots must exist before `load_all`, which itself saves files, and writers fetch them
    // with `at`, which throws for an unknown name.
    for (const QString& file : {k_songs, k_library_roots, k_dj_set_roots, k_video_folders,
                                k_singers, k_dj_history, k_karaoke_history, k_background, k_skin,
                                k_file_cache, k_window_state, k_sound_effects, k_last_15})
        _files[file] = std::make_unique<FileSlot>();
    _writer = std::make_unique<BackgroundWriter>();
    // mkdir also returns false when the folder is already there, so only a path that is still no
    // folder is reported. It makes the last level only, not missing parents.
    if (!QDir().mkdir(config_dir) && !QFileInfo(config_dir).isDir())
        console_log(QStringLiteral("[CONFIG] cannot create the data directory ") + config_dir);
    load_all();
}

ConfigManager::~ConfigManager() {
    // Queued jobs hold `this` and use its locks and slots, so they must be done before the members
    // go.
    finish_writes();
}

void ConfigManager::finish_writes() {
    if (_writer) _writer->finish();
}

QString ConfigManager::file_path(const QString& name) const {
    return QDir(config_dir).filePath(name);
}

// --- song list and folder lists, shared with the saving worker ---

std::vector<SongPtr> ConfigManager::songs() const {
    // The list is copied under the lock, but its entries are pointers: the caller gets the same
    // Song objects the store holds.
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _songs;
}

void ConfigManager::set_songs(std::vector<SongPtr> list) {
    // Changes memory only; a save call puts the list on disk.
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _songs = std::move(list);
}

size_t ConfigManager::song_count() const {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _songs.size();
}

QStringList ConfigManager::library_roots() const {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _library_roots;
}

void ConfigManager::set_library_roots(const QStringList& roots) {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _library_roots = roots;
}

QStringList ConfigManager::dj_set_roots() const {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _dj_set_roots;
}

void ConfigManager::set_dj_set_roots(const QStringList& roots) {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _dj_set_roots = roots;
}

QStringList ConfigManager::video_search_folders() const {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _video_search_folders;
}

void ConfigManager::set_video_search_folders(const QStringList& folders) {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _video_search_folders = folders;
}

// --- reading ---

std::optional<ordered_json> ConfigManager::_read(const QString& file, const QString& label) {
    JsonReadResult result = read_json_file(file_path(file));
    // A missing file is normal and gives no log line, while an unparsable one does. Both return
    // nothing, and the caller then keeps its defaults.
    if (result.status == JsonReadStatus::Missing) return std::nullopt;
    if (result.status == JsonReadStatus::Corrupt) {
        QString line = label + result.error;
        if (!result.kept_copy.isEmpty())
            line += QStringLiteral(" (unreadable file kept as %1)")
                        .arg(QFileInfo(result.kept_copy).fileName());
        console_log(line);
        return std::nullopt;
    }
    return std::move(result.value);
}

// A file that parses but holds something that cannot be used is kept beside itself before the
// next save replaces it, the same way an unparsable one is.
void ConfigManager::_keep_copy(const QString& file, const QString& label, const QString& reason) {
    const QString copy = keep_corrupt_copy(file_path(file));
    if (!copy.isEmpty())
        console_log(label + reason +
                    QStringLiteral(" (file kept as %1)").arg(QFileInfo(copy).fileName()));
    else
        console_log(label + reason + QStringLiteral(" (could not keep a copy)"));
}

void ConfigManager::load_all() {
    {
        // Everything is reset first because the loaders return early on a missing file; the values
        // set here are then what remains. Each group below loads in its own protected call, apart
        // from the others.
        std::lock_guard<std::recursive_mutex> guard(_lock);
        _songs.clear();
        _library_roots.clear();
        _dj_set_roots.clear();
        _video_search_folders.clear();
    }
    dj_history.clear();
    karaoke_history.clear();
    background_image.clear();
    current_skin = QStringLiteral("dark");
    file_cache.clear();
    window_state = ordered_json::object();
    sound_effects = default_sound_effects();
    last_15_played.clear();
    crash_protect(this, "load_all", [&] { _load_songs(); });
    crash_protect(this, "load_all", [&] {
        // Both lists are read from disk before the lock is taken, so other threads are held up
        // only for the two assignments.
        const QStringList roots =
            _load_text_list(k_library_roots, QStringLiteral("Error library_roots: "));
        const QStringList set_roots =
            _load_text_list(k_dj_set_roots, QStringLiteral("Error dj_set_roots: "));
        std::lock_guard<std::recursive_mutex> guard(_lock);
        _library_roots = roots;
        _dj_set_roots = set_roots;
    });
    crash_protect(this, "load_all", [&] {
        const QStringList folders = normalized_unique(
            _load_text_list(k_video_folders, QStringLiteral("Error video_search_folders: ")), true);
        std::lock_guard<std::recursive_mutex> guard(_lock);
        _video_search_folders = folders;
    });
    // The queue has its own catch because a failure halfway could leave some singers loaded; it is
    // emptied so that no partial queue is shown.
    try {
        _load_karaoke_queue();
    } catch (const std::exception& e) {
        singers.clear();
        _karaoke_queue_saved_at = 0.0;
        console_log(QStringLiteral("[KARAOKE CACHE] load: ") + QString::fromUtf8(e.what()));
    }
    crash_protect(this, "load_all", [&] { _load_small_files(); });
    crash_protect(this, "load_all", [&] {
        // Must follow `_load_small_files`, which reads the slots. The normalised slots are written
        // back on each load.
        sound_effects = normalize_sound_effects(sound_effects);
        save_sound_effects();
    });
}

// Tries the strict reader first. If it refuses, the file is read again through the JSON tree,
// which fills defaults for wrong values and can say which song was damaged.
void ConfigManager::_load_songs() {
    const QString label = QStringLiteral("Error songs: ");
    {
        // The inner block closes the file before `_read` opens it again or a copy is made.
        QFile file(file_path(k_songs));
        if (!file.exists()) return;
        // The size is tested before reading, so an oversized file is not pulled into memory here
        // and goes to `_read` instead.
        if (file.size() <= JsonBounds::state_file().max_bytes && file.open(QIODevice::ReadOnly)) {
            std::optional<std::vector<SongPtr>> plain = read_plain_song_list(file.readAll());
            if (plain) {
                std::lock_guard<std::recursive_mutex> guard(_lock);
                _songs = std::move(*plain);
                return;
            }
        }
    }
    std::optional<ordered_json> data = _read(k_songs, label);
    if (!data) return;
    if (!data->is_array()) {
        _keep_copy(k_songs, label, QStringLiteral("expected a list, got ") + type_name(*data));
        return;
    }
    std::vector<SongPtr> list;
    list.reserve(data->size());
    int damaged = 0;
    QString first;
    QStringList problems;
    for (const ordered_json& element : *data) {
        problems.clear();
        list.push_back(Song::from_dict(element, &problems));
        if (!problems.isEmpty()) {
            // Only the first damaged song is quoted in the log. Its number counts from zero, as
            // the song has just been appended.
            if (damaged == 0)
                first = QStringLiteral("song %1: %2")
                            .arg(static_cast<qulonglong>(list.size() - 1))
                            .arg(problems.first());
            ++damaged;
        }
    }
    // One copy for the whole file, made after the loop so that the message can give the total.
    if (damaged > 0)
        _keep_copy(k_songs, label,
                   QStringLiteral("%1 song(s) held values of the wrong type, read as defaults "
                                  "(first: %2)")
                       .arg(damaged)
                       .arg(first));
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _songs = std::move(list);
}

QStringList ConfigManager::_load_text_list(const QString& file, const QString& label) {
    std::optional<ordered_json> data = _read(file, label);
    if (!data) return {};
    if (!data->is_array()) {
        _keep_copy(file, label, QStringLiteral("expected a list, got ") + type_name(*data));
        return {};
    }
    // Unreadable elements cost only themselves: the good ones are returned and the file is kept
    // aside.
    int unreadable = 0;
    QStringList list = texts_of(*data, &unreadable);
    if (unreadable > 0)
        _keep_copy(file, label, QStringLiteral("%1 element(s) are not texts").arg(unreadable));
    return list;
}

// Accepts a map with "saved_at" and "singers", or a bare list of singers. A queue past its
// lifetime is dropped and an empty one is saved in its place.
void ConfigManager::_load_karaoke_queue() {
    singers.clear();
    _karaoke_queue_saved_at = 0.0;
    const QString tag = QStringLiteral("[KARAOKE CACHE] ");
    std::optional<ordered_json> data = _read(k_singers, tag + QStringLiteral("read error: "));
    if (!data) return;

    double saved_at = 0.0;
    bool saved_at_unreadable = false;
    bool damaged = false;
    ordered_json list = ordered_json::array();
    if (data->is_object()) {
        const auto stamp = data->find("saved_at");
        if (stamp != data->end() && !stamp->is_null()) {
            bool ok = false;
            if (stamp->is_number()) {
                saved_at = stamp->get<double>();
                ok = std::isfinite(saved_at);
            } else if (stamp->is_string()) {
                saved_at = to_q(stamp->get<std::string>()).trimmed().toDouble(&ok);
            }
            // An unreadable stamp falls back to 0.0, which the test below treats as expired; the
            // flag makes sure a copy is kept first.
            if (!ok) {
                saved_at = 0.0;
                saved_at_unreadable = true;
            }
        }
        // A missing or null "singers" is just an empty queue. Another type counts as damage,
        // although the stamp may still be good.
        const auto entries = data->find("singers");
        if (entries != data->end() && entries->is_array())
            list = *entries;
        else if (entries != data->end() && !entries->is_null())
            damaged = true;
    } else if (data->is_array()) {
        list = *data;
        // A bare list carries no stamp, so the file's modification time stands in for it, in
        // seconds rather than milliseconds.
        const QDateTime modified = QFileInfo(file_path(k_singers)).lastModified();
        saved_at = static_cast<double>(modified.toMSecsSinceEpoch()) / 1000.0;
    } else {
        _keep_copy(k_singers, tag, QString::fromUtf8("unknown format — ignored"));
        return;
    }

    const double now = wall_now();
    const double age = now - saved_at;
    if (saved_at <= 0.0 || age > karaoke_queue_ttl_seconds) {
        // For the log only: an age of 28800 seconds prints as 8.0, and a queue without a usable
        // stamp prints as -1.0.
        const double hours = saved_at > 0.0 ? age / 3600.0 : -1.0;
        console_log(
            tag +
            QString::fromUtf8("expired (age=%1h > 7h) — starting empty").arg(one_decimal(hours)));
        // The copy has to come before the write below, which replaces the file. A queue that is
        // merely old is not copied.
        if (saved_at_unreadable || damaged)
            _keep_copy(k_singers, tag, QStringLiteral("the queue could not be read"));
        // A failed write is ignored: the queue in memory is already empty, and the stale file will
        // be judged expired again at the next load.
        try {
            const ordered_json empty{{"saved_at", now},
                                     {"ttl_hours", karaoke_queue_ttl_hours},
                                     {"singers", ordered_json::array()}};
            _write(k_singers, empty, k_indented, false);
        } catch (const std::exception&) {
        }
        return;
    }

    QStringList problems;
    for (const ordered_json& element : list) {
        QString error;
        SingerPtr singer;
        if (element.is_object())
            singer = Singer::from_dict(element, &error, &problems);
        else
            error = QStringLiteral("expected a map, got ") + type_name(element);
        // One bad entry is skipped and logged, and the rest of the queue still loads; the flag
        // leads to a copy of the file after the loop.
        if (!singer) {
            console_log(tag + QStringLiteral("singer skip: ") + error);
            damaged = true;
            continue;
        }
        // A singer without songs is left out quietly and does not count as damage.
        if (singer->songs.empty()) continue;
        singers.push_back(std::move(singer));
    }
    if (!problems.isEmpty() || damaged)
        _keep_copy(k_singers, tag,
                   problems.isEmpty() ? QStringLiteral("part of the queue could not be read")
                                      : problems.first());
    // The stamp from the file is kept rather than the present time, so restarting the program does
    // not lengthen the queue's life.
    _karaoke_queue_saved_at = saved_at;
    console_log(tag + QStringLiteral("restored %1 singer(s) (age=%2h, ~%3h left of 7h)")
                          .arg(static_cast<qulonglong>(singers.size()))
                          .arg(one_decimal(age / 3600.0))
                          .arg(one_decimal((karaoke_queue_ttl_seconds - age) / 3600.0)));
}

void ConfigManager::_load_small_files() {
    // Checks only that the file holds a list; the entries are taken as they are, whatever their
    // type.
    auto list_file = [&](const QString& file, const QString& member) -> std::vector<ordered_json> {
        const QString label = QStringLiteral("Error %1: ").arg(member);
        std::optional<ordered_json> data = _read(file, label);
        if (!data) return {};
        if (!data->is_array()) {
            _keep_copy(file, label, QStringLiteral("expected a list, got ") + type_name(*data));
            return {};
        }
        return std::vector<ordered_json>(data->begin(), data->end());
    };
    // A map file; returns the map, or null when it is missing or unusable.
    auto map_file = [&](const QString& file, const QString& member) -> ordered_json {
        const QString label = QStringLiteral("Error %1: ").arg(member);
        std::optional<ordered_json> data = _read(file, label);
        if (!data) return nullptr;
        if (!data->is_object()) {
            _keep_copy(file, label, QStringLiteral("expected a map, got ") + type_name(*data));
            return nullptr;
        }
        return std::move(*data);
    };
    // A text at `key` of a map file, with its default when absent or unusable.
    auto text_field = [&](const ordered_json& map, const QString& file, const QString& member,
                          const char* key, const QString& fallback) -> QString {
        if (!map.is_object()) return fallback;
        const auto it = map.find(key);
        if (it == map.end()) return fallback;
        if (it->is_string()) return to_q(it->get_ref<const std::string&>());
        _keep_copy(file, QStringLiteral("Error %1: ").arg(member),
                   QStringLiteral("'%1' is not a text").arg(QString::fromUtf8(key)));
        return fallback;
    };
    // Like `text_field` but for a list of texts. A map that is null, because its file was missing
    // or unusable, gives an empty list, so the results of `map_file` can be passed on untested.
    auto texts_field = [&](const ordered_json& map, const QString& file, const QString& member,
                           const char* key) -> QStringList {
        if (!map.is_object()) return {};
        const auto it = map.find(key);
        if (it == map.end()) return {};
        const QString label = QStringLiteral("Error %1: ").arg(member);
        if (!it->is_array()) {
            _keep_copy(file, label,
                       QStringLiteral("'%1' is not a list").arg(QString::fromUtf8(key)));
            return {};
        }
        int unreadable = 0;
        QStringList out = texts_of(*it, &unreadable);
        if (unreadable > 0)
            _keep_copy(file, label, QStringLiteral("%1 element(s) are not texts").arg(unreadable));
        return out;
    };

    dj_history = list_file(k_dj_history, QStringLiteral("dj_history"));
    karaoke_history = list_file(k_karaoke_history, QStringLiteral("karaoke_history"));

    const ordered_json state = map_file(k_window_state, QStringLiteral("window_state"));
    // Null becomes an empty map, so the search for keys below and the readers of the window state
    // deal with a map.
    window_state = state.is_object() ? state : ordered_json::object();
    // The window reads its size from these two and passes over values of another type.
    for (const char* key : {"width", "height"}) {
        const auto it = window_state.find(key);
        if (it != window_state.end() && !it->is_number()) {
            _keep_copy(k_window_state, QStringLiteral("Error window_state: "),
                       QStringLiteral("'%1' is not a number").arg(QString::fromUtf8(key)));
            // One copy holds the whole file, so the second key need not be tested once the first
            // has failed.
            break;
        }
    }

    const ordered_json background = map_file(k_background, QStringLiteral("background"));
    background_image =
        text_field(background, k_background, QStringLiteral("background"), "path", QString());

    const ordered_json skin = map_file(k_skin, QStringLiteral("skin"));
    current_skin = text_field(skin, k_skin, QStringLiteral("skin"), "skin", QStringLiteral("dark"));

    const ordered_json cache = map_file(k_file_cache, QStringLiteral("file_cache"));
    file_cache = texts_field(cache, k_file_cache, QStringLiteral("file_cache"), "cached_paths");

    const ordered_json last = map_file(k_last_15, QStringLiteral("last_15_played"));
    last_15_played = texts_field(last, k_last_15, QStringLiteral("last_15_played"), "last_15");
    // New plays are appended, so the newest are at the end and the front is cut. With a limit of
    // 15, a list of 18 is taken from index 3.
    if (last_15_played.size() > last_played_limit)
        last_15_played = last_15_played.mid(last_15_played.size() - last_played_limit);

    const QString label = QStringLiteral("Error sound_effects: ");
    std::optional<ordered_json> effects = _read(k_sound_effects, label);
    if (effects) {
        bool readable = effects->is_array();
        if (readable) {
            for (const ordered_json& slot : *effects) {
                // A field may be absent, a text or null. `contains` must come first in each test,
                // since operator[] on a constant map must not be used with a key that is not
                // there.
                const bool fields_ok =
                    slot.is_object() &&
                    (!slot.contains("name") || slot["name"].is_string() ||
                     slot["name"].is_null()) &&
                    (!slot.contains("path") || slot["path"].is_string() || slot["path"].is_null());
                readable = readable && fields_ok;
            }
        }
        if (!readable)
            _keep_copy(k_sound_effects, label,
                       QStringLiteral("slots of the wrong type, read as defaults"));
        // Runs even when the check above failed, by which time the file has been copied. Without a
        // file, the defaults set in `load_all` stay.
        sound_effects = normalize_sound_effects(*effects);
    }
}

// --- writing ---

void ConfigManager::_write(const QString& file, const ordered_json& value, int indent,
                           bool ensure_ascii, quint64 generation) {
    _write_bytes(file, dump_json(value, indent, ensure_ascii), generation);
}

// Throws when the write fails, so callers catch it. Generation 0 means no order is tracked and the
// write goes ahead; otherwise, once 7 is on disk, a late 6 is passed over and 8 is written.
void ConfigManager::_write_bytes(const QString& file, const QByteArray& bytes, quint64 generation) {
    FileSlot& slot = *_files.at(file);
    std::lock_guard<std::mutex> guard(slot.lock);
    // A save of an older copy that lost the race for the file leaves the newer one in place.
    if (generation != 0 && generation <= slot.written) return;
    QString error;
    const QString path = file_path(file);
    if (!write_file_atomic(path, bytes, &error))
        throw std::runtime_error(to_std(error + QStringLiteral(": '") + path + QLatin1Char('\'')));
    // Set only after success, so a failed save does not block an attempt with the same generation.
    if (generation != 0) slot.written = generation;
}

void ConfigManager::_write_later(const QString& file, const ordered_json& value, int indent,
                                 const QString& failure) {
    // The JSON is made here, on the calling thread, while the capture is built. The job holds
    // finished bytes, so later changes to the data cannot reach it. The file name is the lane, so
    // a newer write replaces one still waiting.
    _writer->submit(file, [this, file, failure, bytes = dump_json(value, indent, true)] {
        try {
            // Failures are caught inside the job because the caller has long returned; `failure`
            // is the start of the log line.
            _write_bytes(file, bytes);
        } catch (const std::exception& e) {
            console_log(failure + QString::fromUtf8(e.what()));
        }
    });
}

void ConfigManager::_write_history(const QString& file, const std::vector<ordered_json>& entries) {
    // Only the newest entries go to the file, while the list in memory keeps its full length. With
    // a limit of 1000, 1200 entries start at index 200. The comparison comes first because an
    // unsigned difference below zero would wrap to a huge index.
    const size_t first =
        entries.size() > history_file_limit ? entries.size() - history_file_limit : 0;
    ordered_json list = ordered_json::array();
    for (size_t i = first; i < entries.size(); ++i)
        list.push_back(entries[i]);
    _write_later(file, list, k_indented,
                 file == k_dj_history ? QStringLiteral("[ERROR] Saving DJ history: ")
                                      : QStringLiteral("[ERROR] Saving karaoke history: "));
}

void ConfigManager::_write_text_list(const QString& file, const QStringList& list,
                                     quint64 generation) {
    _write(file, json_texts(list), k_indented, true, generation);
}

// With the store's lock held: the folder lists, normalised, and the save's generation.
ConfigManager::SongListWrite ConfigManager::_lists_for_save() {
    // The normalised lists are stored back, so memory and file agree. Library and DJ set roots
    // stay even when their folder is absent, but video folders must exist at this moment.
    _library_roots = normalized_unique(_library_roots, false);
    _dj_set_roots = normalized_unique(_dj_set_roots, false);
    _video_search_folders = normalized_unique(_video_search_folders, true);
    SongListWrite write;
    write.library_roots = _library_roots;
    write.dj_set_roots = _dj_set_roots;
    write.video_search_folders = _video_search_folders;
    // Counted under the same lock that guards the lists, so a higher number means a later state,
    // whichever thread writes it first.
    write.generation = ++_generation;
    return write;
}

SongListSnapshot ConfigManager::song_list_snapshot() {
    SongListSnapshot snapshot;
    std::lock_guard<std::recursive_mutex> guard(_lock);
    snapshot.songs.reserve(_songs.size());
    // Copies the songs themselves, not the pointers, so a worker can write them while the
    // originals are being edited. Null entries are left out.
    for (const SongPtr& song : _songs)
        if (song) snapshot.songs.push_back(*song);
    SongListWrite lists = _lists_for_save();
    snapshot.library_roots = std::move(lists.library_roots);
    snapshot.dj_set_roots = std::move(lists.dj_set_roots);
    snapshot.video_search_folders = std::move(lists.video_search_folders);
    snapshot.generation = lists.generation;
    return snapshot;
}

void ConfigManager::save_songs() {
    crash_protect(this, "save_songs", [&] {
        // On the GUI thread the songs are read in place: only this thread changes them.
        std::vector<SongPtr> list;
        SongListWrite write;
        {
            std::lock_guard<std::recursive_mutex> guard(_lock);
            list = _songs;
            write = _lists_for_save();
        }
        // Points at the local list, which outlives the call below. If the save must be left to
        // another thread, `_write_song_list` turns the list into bytes before returning.
        write.shared = &list;
        // With `false` the GUI thread does not wait for a save already in progress.
        _write_song_list(std::move(write), false);
    });
}

void ConfigManager::save_songs(const SongListSnapshot& snapshot) {
    crash_protect(this, "save_songs", [&] {
        SongListWrite write;
        write.generation = snapshot.generation;
        write.library_roots = snapshot.library_roots;
        write.dj_set_roots = snapshot.dj_set_roots;
        write.video_search_folders = snapshot.video_search_folders;
        write.values = &snapshot.songs;
        // With `true` the call waits for the file. The snapshot is borrowed, which is enough
        // because the writing is over when this returns.
        _write_song_list(std::move(write), true);
    });
}

void ConfigManager::save_songs_in_background() {
    crash_protect(this, "save_songs_in_background", [&] {
        // The snapshot is taken now, on the calling thread, and shared with the job. Several calls
        // in a row leave at most one waiting job for this file, the latest.
        auto snapshot = std::make_shared<const SongListSnapshot>(song_list_snapshot());
        _writer->submit(k_songs, [this, snapshot] { save_songs(*snapshot); });
    });
}

// Only one thread writes the song list at a time. A caller that must not wait and finds the file
// taken leaves its save in `_song_list_left`, and the thread that holds the file writes it before
// it finishes. That place holds one save, the newest, so quick repeated saves collapse into one.
void ConfigManager::_write_song_list(SongListWrite write, bool wait) {
    std::unique_lock<std::mutex> file(_files.at(k_songs)->lock, std::defer_lock);
    auto mine = std::make_unique<SongListWrite>(std::move(write));
    if (wait) {
        file.lock();
    } else if (!file.try_lock()) {
        // The pointers lead to lists owned by the caller, so the text is made now; the thread that
        // picks the save up may run after they are gone.
        if (mine->shared) mine->bytes = serialise_song_list(*mine->shared, QByteArray());
        if (mine->values) mine->bytes = serialise_song_list(*mine->values, QByteArray());
        mine->shared = nullptr;
        mine->values = nullptr;
        {
            std::lock_guard<std::mutex> guard(_song_list_left_lock);
            // If a newer save is already waiting, this one stays in `mine` and is dropped with it
            // when the file is still taken.
            if (!_song_list_left || _song_list_left->generation < mine->generation)
                _song_list_left = std::move(mine);
        }
        // The writer looks for a left list only after letting the file go: one left just then
        // is written here.
        if (!file.try_lock()) return;
    }
    std::exception_ptr failure;
    for (;;) {
        for (;;) {
            // The first round takes this thread's own save, if it was not left above. Moving from
            // it makes it null, so later rounds fetch what others have left.
            std::unique_ptr<SongListWrite> next = std::move(mine);
            if (!next) {
                std::lock_guard<std::mutex> guard(_song_list_left_lock);
                next = std::move(_song_list_left);
            }
            if (!next) break;
            try {
                _write_song_list_now(*next);
            } catch (...) {
                // The first failure is remembered and the loop goes on, so a save left by another
                // thread still gets its attempt. It is thrown after the file has been released.
                if (!failure) failure = std::current_exception();
            }
        }
        file.unlock();
        bool left = false;
        {
            // A save may be left between the last empty look and the unlock, when its owner still
            // found the file taken. Looking again after the unlock catches it. If try_lock fails
            // now, another thread has the file and makes the same look itself.
            std::lock_guard<std::mutex> guard(_song_list_left_lock);
            left = _song_list_left != nullptr;
        }
        if (!left || !file.try_lock()) break;
    }
    if (failure) std::rethrow_exception(failure);
}

// With the lock of "songs.json" held.
void ConfigManager::_write_song_list_now(const SongListWrite& write) {
    FileSlot& slot = *_files.at(k_songs);
    if (write.generation <= slot.written) return; // a newer list is on disk already
    // Written piece by piece into one atomic replacement: the list can be large, and the disk
    // works on the first pieces while the later ones are made.
    const QString path = file_path(k_songs);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place on commit, so until then the
    // previous list stays whole on disk.
    QSaveFile file(path);
    auto fail = [&] {
        // The text is read before cancelWriting, which can replace it with an error of its own.
        const QString error = file.errorString();
        file.cancelWriting();
        throw std::runtime_error(to_std(error + QStringLiteral(": '") + path + QLatin1Char('\'')));
    };
    if (!file.open(QIODevice::WriteOnly)) fail();
    // A short write returns false, which makes `write_song_list` stop and leads to `fail` below.
    auto sink = [&](const char* data, qsizetype size) {
        if (file.write(data, size) != size) return false;
        start_writeback(file);
        return true;
    };
    bool written = true;
    if (write.shared) {
        // `_songs_bytes` lends its memory to the writer and gets it back, so repeated saves need
        // few allocations. It is shared by these calls and protected by the file's lock.
        written = write_song_list(*write.shared, _songs_bytes, k_song_list_piece, sink);
    } else if (write.values) {
        written = write_song_list(*write.values, _songs_bytes, k_song_list_piece, sink);
    } else {
        // Text made beforehand is cut into the same pieces: 2500000 bytes go out as 1048576,
        // 1048576 and 402848.
        for (qsizetype at = 0; written && at < write.bytes.size(); at += k_song_list_piece)
            written = sink(write.bytes.constData() + at,
                           std::min(k_song_list_piece, write.bytes.size() - at));
    }
    if (!written) fail();
    if (!file.commit()) fail();
    // Comes after the commit, so a failed save does not make a later attempt look outdated.
    slot.written = write.generation;
    // The song list counts as saved from here on: a folder list that fails is logged and the
    // others are still written. They carry the same generation. If this save is 5 and
    // `save_dj_set_roots` has meanwhile written 6, the DJ set roots of save 5 are passed over.
    try {
        _write_text_list(k_library_roots, write.library_roots, write.generation);
    } catch (const std::exception& e) {
        console_log(QStringLiteral("Error saving library_roots: ") + QString::fromUtf8(e.what()));
    }
    try {
        _write_text_list(k_dj_set_roots, write.dj_set_roots, write.generation);
    } catch (const std::exception& e) {
        console_log(QStringLiteral("Error saving dj_set_roots: ") + QString::fromUtf8(e.what()));
    }
    try {
        _write_text_list(k_video_folders, write.video_search_folders, write.generation);
    } catch (const std::exception& e) {
        console_log(QStringLiteral("Error saving video_search_folders: ") +
                    QString::fromUtf8(e.what()));
    }
}

void ConfigManager::_save_folder_list(const QString& file, QStringList& list,
                                      bool existing_folders_only, const QString& failure) {
    try {
        QStringList copy;
        quint64 generation = 0;
        {
            // `list` refers to a member, so it is normalised under the lock. The copy is written
            // after the lock is released, and the disk does not hold up other threads.
            std::lock_guard<std::recursive_mutex> guard(_lock);
            list = normalized_unique(list, existing_folders_only);
            copy = list;
            generation = ++_generation;
        }
        _write_text_list(file, copy, generation);
    } catch (const std::exception& e) {
        console_log(failure + QString::fromUtf8(e.what()));
    }
}

void ConfigManager::save_dj_set_roots() {
    _save_folder_list(k_dj_set_roots, _dj_set_roots, false,
                      QStringLiteral("Error saving dj_set_roots: "));
}

void ConfigManager::save_video_search_folders() {
    _save_folder_list(k_video_folders, _video_search_folders, true,
                      QStringLiteral("Error saving video_search_folders: "));
}

void ConfigManager::add_song(const SongPtr& song) {
    crash_protect(this, "add_song", [&] {
        {
            // The block ends the lock before saving, since `save_songs` may spend time on the
            // disk.
            std::lock_guard<std::recursive_mutex> guard(_lock);
            _songs.push_back(song);
        }
        save_songs();
    });
}

void ConfigManager::add_songs(const std::vector<SongPtr>& list) {
    crash_protect(this, "add_songs", [&] {
        {
            std::lock_guard<std::recursive_mutex> guard(_lock);
            _songs.insert(_songs.end(), list.begin(), list.end());
        }
        // One save for the whole batch, rather than one for each song as repeated calls of
        // `add_song` would cause.
        save_songs();
    });
}

void ConfigManager::save_singers() {
    crash_protect(this, "save_singers", [&] {
        try {
            // The same moment goes into the file and into `_karaoke_queue_saved_at`, so each
            // successful save starts the queue's lifetime anew.
            const double now = wall_now();
            ordered_json list = ordered_json::array();
            for (const SingerPtr& singer : singers)
                if (singer) list.push_back(singer->to_dict());
            const ordered_json data{{"saved_at", now},
                                    {"ttl_hours", karaoke_queue_ttl_hours},
                                    {"singers", std::move(list)}};
            _write(k_singers, data, k_indented, false);
            // Reached only when the write did not throw; after a failure the time of the last good
            // save stays.
            _karaoke_queue_saved_at = now;
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[KARAOKE CACHE] save: ") + QString::fromUtf8(e.what()));
        }
    });
}

void ConfigManager::add_singer(const SingerPtr& singer) {
    crash_protect(this, "add_singer", [&] {
        singers.push_back(singer);
        save_singers();
    });
}

double ConfigManager::karaoke_queue_seconds_left() {
    try {
        // An empty queue has nothing to lose and gives 0. One that was not saved yet has its full
        // lifetime ahead. Otherwise the rest is counted from the last save and does not go below
        // zero.
        if (singers.empty()) return 0.0;
        if (_karaoke_queue_saved_at <= 0.0) return karaoke_queue_ttl_seconds;
        return std::max(0.0, _karaoke_queue_saved_at + karaoke_queue_ttl_seconds - wall_now());
    } catch (...) {
        return 0.0;
    }
}

void ConfigManager::save_dj_history() {
    crash_protect(this, "save_dj_history", [&] { _write_history(k_dj_history, dj_history); });
}

void ConfigManager::save_karaoke_history() {
    crash_protect(this, "save_karaoke_history",
                  [&] { _write_history(k_karaoke_history, karaoke_history); });
}

void ConfigManager::add_to_dj_history(const SongPtr& song) {
    crash_protect(this, "add_to_dj_history", [&] {
        if (!song) return;
        const QString title = song->title.isEmpty() ? QStringLiteral("Unknown") : song->title;
        const QString artist = song->artist.isEmpty() ? QStringLiteral("Unknown") : song->artist;
        const QString path = !song->path.isEmpty() ? song->path : song->direct_url;
        const QString source = song->source.isEmpty() ? QStringLiteral("local") : song->source;
        // Read once, so the repeat test and the date of the new entry use the same moment.
        const double now = wall_now();

        // A second start of the same song within a few seconds is one play.
        if (!dj_history.empty() && dj_history.back().is_object()) {
            const ordered_json& last = dj_history.back();
            // Compares with the last entry only, so A, B, A are three plays however close
            // together. A date that cannot be read does not count as a repeat. Returning here also
            // skips the last-played list and the mark below.
            if (text_at(last, "path") == path && text_at(last, "title") == title) {
                const std::optional<double> when = parse_history_date(text_at(last, "date"));
                if (when && now - *when < history_repeat_window_seconds) return;
            }
        }

        dj_history.push_back(ordered_json{{"title", to_std(title)},
                                          {"artist", to_std(artist)},
                                          {"date", to_std(format_history_date(now))},
                                          {"source", to_std(source)},
                                          {"path", to_std(path)}});
        save_dj_history();

        const QString key = title + QLatin1Char('|') + artist;
        // Removing before appending moves a known song to the newest end instead of listing it
        // twice; the loop then drops the oldest from the front.
        last_15_played.removeAll(key);
        last_15_played.append(key);
        while (last_15_played.size() > last_played_limit)
            last_15_played.removeFirst();
        _write_later(k_last_15, ordered_json{{"last_15", json_texts(last_15_played)}}, k_one_line,
                     QStringLiteral("[ERROR] Saving last played: "));

        console_log(QStringLiteral("[HISTORY] #%1 %2")
                        .arg(static_cast<qulonglong>(dj_history.size()))
                        .arg(truncate_code_points(title, 40)));
        try {
            mark_recently_played_path(path, title);
        } catch (...) {
        }
    });
}

void ConfigManager::add_to_karaoke_history(const QString& singer_name, const QString& song_title) {
    crash_protect(this, "add_to_karaoke_history", [&] {
        karaoke_history.push_back(ordered_json{{"singer", to_std(singer_name)},
                                               {"song", to_std(song_title)},
                                               {"date", to_std(format_history_date(wall_now()))}});
        save_karaoke_history();
    });
}

bool ConfigManager::is_in_last_15(const SongPtr& song) {
    return crash_protect(this, "is_in_last_15", [&] {
        if (!song) return false;
        // Title and artist must get the same defaults and separator as in `add_to_dj_history`, or
        // the key would not be found.
        const QString title = song->title.isEmpty() ? QStringLiteral("Unknown") : song->title;
        const QString artist = song->artist.isEmpty() ? QStringLiteral("Unknown") : song->artist;
        return last_15_played.contains(title + QLatin1Char('|') + artist);
    });
}

// Builds the names under which a play is remembered, and one match is enough. On Linux
// "/Music/A.mp3", "Song" and "Band" give "/music/a.mp3", "title:song" and "title:song|band". A
// path starting with "http" gives no path key, and an "Unknown" artist adds nothing.
std::vector<QString> ConfigManager::_played_keys(const QString& path, const QString& title,
                                                 const QString& artist) const {
    std::vector<QString> keys;
    if (!path.isEmpty() && !path.startsWith(QLatin1String("http")))
        keys.push_back(normalize_path(path).toLower());
    const QString t = title.trimmed().toLower();
    if (!t.isEmpty()) {
        keys.push_back(QStringLiteral("title:") + t);
        const QString a = artist.trimmed().toLower();
        if (!a.isEmpty() && a != QLatin1String("unknown"))
            keys.push_back(QStringLiteral("title:") + t + QLatin1Char('|') + a);
    }
    return keys;
}

void ConfigManager::mark_recently_played_path(const QString& path, const QString& title,
                                              const QString& artist) {
    try {
        const double now = wall_now();
        for (const QString& key : _played_keys(path, title, artist))
            _recent_played_paths[key] = now;
        // Old marks are removed on each call, which keeps the map from growing through a long
        // session. `erase` returns the next position, so the loop steps on only when nothing was
        // removed.
        for (auto it = _recent_played_paths.begin(); it != _recent_played_paths.end();) {
            if (now - it->second > recent_mark_lifetime_seconds)
                it = _recent_played_paths.erase(it);
            else
                ++it;
        }
    } catch (...) {
    }
}

bool ConfigManager::was_marked_played_within_hours(const QString& path, double hours,
                                                   const QString& title,
                                                   const QString& artist) const {
    const double now = wall_now();
    // 2 hours are 7200 seconds, and a mark exactly that old no longer counts.
    const double window = hours * 3600.0;
    try {
        for (const QString& key : _played_keys(path, title, artist)) {
            const auto it = _recent_played_paths.find(key);
            if (it != _recent_played_paths.end() && now - it->second < window) return true;
        }
    } catch (...) {
    }
    return false;
}

bool ConfigManager::was_played_within_hours(const QString& path, double hours, const QString& title,
                                            const QString& artist) {
    // The marks in memory are the cheap test and come first. The index over the history is built
    // for this one question, and a failure there answers false.
    if (was_marked_played_within_hours(path, hours, title, artist)) return true;
    try {
        return PlayHistoryIndex(dj_history, history_lookback_entries)
            .played_since(path, title, wall_now() - hours * 3600.0);
    } catch (...) {
    }
    return false;
}

// --- small files ---

void ConfigManager::save_background(const QString& path) {
    crash_protect(this, "save_background", [&] {
        // Memory is changed before the write, so the choice holds for this session even when the
        // file cannot be saved.
        background_image = path;
        _write(k_background, ordered_json{{"path", to_std(path)}}, k_one_line, true);
    });
}

void ConfigManager::save_skin(const QString& name) {
    crash_protect(this, "save_skin", [&] {
        current_skin = name;
        _write(k_skin, ordered_json{{"skin", to_std(name)}}, k_one_line, true);
    });
}

void ConfigManager::save_sound_effects() {
    crash_protect(this, "save_sound_effects", [&] {
        // A failure to normalise is passed over and the slots are saved as they stand; only a
        // failure of the write itself is logged.
        try {
            sound_effects = normalize_sound_effects(sound_effects);
        } catch (...) {
        }
        try {
            _write(k_sound_effects, sound_effects_to_json(sound_effects), k_indented, true);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[ERROR] Saving sound effects: ") +
                        QString::fromUtf8(e.what()));
        }
    });
}

void ConfigManager::add_to_cache(const QString& path) {
    crash_protect(this, "add_to_cache", [&] {
        // A path already in the list is left where it is and nothing is written.
        if (path.isEmpty() || file_cache.contains(path)) return;
        // The newest comes first here, so the oldest are removed from the end, the opposite of
        // `last_15_played`.
        file_cache.prepend(path);
        while (file_cache.size() > file_cache_limit)
            file_cache.removeLast();
        _write_later(k_file_cache, ordered_json{{"cached_paths", json_texts(file_cache)}},
                     k_one_line, QStringLiteral("[ERROR] Saving cache: "));
    });
}

void ConfigManager::save_window_state(const ordered_json& state) {
    crash_protect(this, "save_window_state", [&] {
        window_state = state;
        try {
            _write(k_window_state, window_state, k_one_line, true);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[ERROR] Saving window state: ") +
                        QString::fromUtf8(e.what()));
        }
    });
}

ordered_json ConfigManager::get_window_state() {
    return crash_protect(this, "get_window_state", [&] {
        // Returns a copy, so changes by the caller do not reach the store. The test matters
        // because `save_window_state` stores whatever value it is given.
        return window_state.is_object() ? window_state : ordered_json::object();
    });
}

} // namespace morvelin
