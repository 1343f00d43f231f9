/*
 * Holds the rules of the karaoke queue: how entries are built from songs, search rows and history,
 * how they are labelled, how pitch is stepped and shown, and how an entry becomes a song to load
 * or prefetch. Entries are loose JSON maps, so reads of text, numbers and flags go through
 * tolerant readers that answer a neutral value for a missing or mistyped key. A prefetch goes from
 * `karaoke_prefetch_link` to `karaoke_prefetch_item`; `stamp_karaoke_entry` writes a result into
 * the entry, where `plan_karaoke_load` looks for it. Pitch is in whole tones, in steps of a half.
 */
#include "karaoke/karaoke_queue_rules.h"

#include "core/text_utils.h"
#include "transport/load_rules.h"

#include <algorithm>
#include <cmath>

namespace morvelin {

namespace {

QString plain(const QString& text) {
    // Line breaks and tabs go too, so a label stays on one line.
    return strip_control_characters(text);
}

QString signed_whole(double value) {
    // Cuts toward zero, which suits values that passed `is_whole`: 2.004 gives "+2". A negative
    // number brings its own sign.
    const long long whole = static_cast<long long>(std::trunc(value));
    return (whole > 0 ? QStringLiteral("+") : QString()) + QString::number(whole);
}

QString signed_one_decimal(double value) {
    return (value > 0 ? QStringLiteral("+") : QString()) + QString::number(value, 'f', 1);
}

bool is_whole(double value) {
    return std::fabs(value - std::trunc(value)) < 0.01;
}

// A present key's text, or `fallback` when the key is absent.
QString text_or(const ordered_json& map, const char* key, const QString& fallback) {
    // The fallback is for an absent key only; a key that is present but not text gives an empty
    // string.
    if (!map.is_object() || !map.contains(key)) return fallback;
    return entry_text(map, key);
}

} // namespace

QString entry_text(const ordered_json& entry, const char* key) {
    // A value that is not a map, an absent key and a value of another type all give the empty
    // string, so callers need no checks of their own.
    if (!entry.is_object()) return QString();
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get<std::string>());
}

double entry_number(const ordered_json& entry, const char* key) {
    if (!entry.is_object()) return 0.0;
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return 0.0;
    const double value = it->get<double>();
    // Infinities and NaN become 0, so the labels and sums built on this value stay finite.
    return std::isfinite(value) ? value : 0.0;
}

bool entry_flag(const ordered_json& entry, const char* key) {
    if (!entry.is_object()) return false;
    const auto it = entry.find(key);
    // Only a JSON true counts; the number 1 or the text "true" gives false.
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

// `stored` is in tones and `delta` in half tones: 1.0 with a delta of 1 gives 3 steps, which is
// 1.5. A stored 1.25 with a delta of 0 gives 2.5 steps, rounded to 2, which is 1.0.
double shifted_karaoke_pitch(double stored, int delta) {
    if (!std::isfinite(stored)) stored = 0.0;
    // Half tones are whole steps here; a value midway goes to the even step, the whole tone.
    const double steps = std::nearbyint((stored + 0.5 * delta) * 2.0);
    // The limits apply after the rounding, so a step past either end stays at that end.
    return std::clamp(steps / 2.0, kKaraokePitchMin, kKaraokePitchMax);
}

QString format_pitch_label(double pitch) {
    // Tiny remainders count as no shift, which avoids labels such as "+0.0".
    if (!std::isfinite(pitch) || std::fabs(pitch) < 0.01) return QStringLiteral("Tono: 0");
    return QStringLiteral("Tono: ") +
           (is_whole(pitch) ? signed_whole(pitch) : signed_one_decimal(pitch));
}

QString karaoke_key_text(double pitch) {
    if (!std::isfinite(pitch) || std::fabs(pitch) < 0.01) return QString();
    // Starts with a space because it is appended straight to a title; without a shift the whole
    // part is left out.
    return QStringLiteral(" [") +
           (is_whole(pitch) ? signed_whole(pitch) : signed_one_decimal(pitch)) +
           QStringLiteral("]");
}

// For number 3 and a singer with three songs, the first with CD+G and a pitch of 1.5, this gives
// "3. NAME - Title [CD+G] [+1.5] (+2)". A singer without songs gets only the number, the name and
// the dash.
QString karaoke_row_label(int number, const Singer& singer) {
    QString label = QString::number(number) + QStringLiteral(". ") + plain(singer.name).toUpper() +
                    QStringLiteral(" - ");
    if (singer.songs.empty()) return label;
    const ordered_json& entry = singer.songs.front();
    // Control characters go before the cut, so they use up none of the 25 code points.
    label += truncate_code_points(plain(entry_text(entry, "title")), 25);
    if (entry_flag(entry, "has_cdg")) label += QStringLiteral(" [CD+G]");
    label += karaoke_key_text(entry_number(entry, "pitch"));
    if (singer.songs.size() > 1)
        label += QStringLiteral(" (+%1)").arg(static_cast<qulonglong>(singer.songs.size() - 1));
    return label;
}

double karaoke_pitch_ratio(double tones) {
    // A tone is two semitones and an octave twelve, so 6 tones give 2.0, 1 tone about 1.122 and 0
    // exactly 1.0.
    return std::pow(2.0, (2.0 * tones) / 12.0);
}

int karaoke_pitch_slider_percent(double ratio) {
    // Cuts toward zero on both sides: one tone up (1.122) gives 12, one tone down (0.891) gives
    // -10.
    const double percent = std::trunc((ratio - 1.0) * 100.0);
    // Clamped while still a double, because converting a value beyond the range of int is
    // undefined.
    return static_cast<int>(std::clamp(percent, -100.0, 100.0));
}

QString karaoke_pitch_value_text(double tones) {
    if (std::fabs(tones) < 0.01) return QStringLiteral("0");
    return signed_one_decimal(tones);
}

QString karaoke_pitch_log(int deck_num, double tones) {
    const double semitones = 2.0 * tones;
    const QString st =
        (semitones > 0 ? QStringLiteral("+") : QString()) + QString::number(semitones, 'f', 0);
    // For deck 1 and 1.5 tones the line reads "[PITCH] Deck 1: +1.5 tonos (+3 st, speed=1.189)".
    return QStringLiteral("[PITCH] Deck %1: %2 tonos (%3 st, speed=%4)")
        .arg(deck_num)
        .arg(signed_one_decimal(tones), st, QString::number(karaoke_pitch_ratio(tones), 'f', 3));
}

ordered_json karaoke_entry_from_dj_song(const Song& song) {
    return ordered_json{{"id", song.id.toStdString()},
                        {"title", song.title.toStdString()},
                        {"artist", song.artist.toStdString()},
                        {"path", song.path.toStdString()},
                        {"direct_url", song.direct_url.toStdString()},
                        {"is_youtube", song.source == QLatin1String("youtube")},
                        {"has_cdg", song.has_cdg},
                        {"pitch", 0.0}};
}

ordered_json karaoke_entry_from_library_song(const Song& song) {
    ordered_json entry = karaoke_entry_from_dj_song(song);
    // Overrides what the song's source says. `plan_karaoke_load` still treats the entry as a
    // video-site item when its path or direct_url mentions one.
    entry["is_youtube"] = false;
    return entry;
}

QString search_row_link(const ordered_json& row) {
    // The order decides: "path" wins over the page links, and an empty or mistyped value passes to
    // the next key.
    for (const char* key : {"path", "webpage_url", "url"}) {
        const QString value = entry_text(row, key);
        if (!value.isEmpty()) return value;
    }
    return QString();
}

bool search_row_is_local(const ordered_json& row) {
    return entry_flag(row, "is_local");
}

ordered_json karaoke_entry_from_search_row(const ordered_json& row) {
    const bool local = search_row_is_local(row);
    const QString link = search_row_link(row);
    ordered_json entry = ordered_json::object();
    // The row's value is copied as it is, so a numeric id stays a number; only a row without an id
    // takes its link instead.
    entry["id"] =
        row.is_object() && row.contains("id") ? row["id"] : ordered_json(link.toStdString());
    entry["title"] =
        row.is_object() && row.contains("title") ? row["title"] : ordered_json("Unknown");
    entry["artist"] = row.is_object() && row.contains("uploader")
                          ? row["uploader"]
                          : ordered_json(local ? "Local" : "YouTube");
    entry["path"] = link.toStdString();
    // A local row gets empty page links, so its file path never stands as a web page.
    const std::string page = local ? std::string() : link.toStdString();
    entry["webpage_url"] = page;
    entry["youtube_url"] = page;
    entry["is_youtube"] = !local;
    entry["has_cdg"] =
        row.is_object() && row.contains("has_cdg") ? row["has_cdg"] : ordered_json(false);
    entry["pitch"] = 0.0;
    return entry;
}

SongPtr karaoke_search_row_prefetch(const ordered_json& row) {
    const QString link = search_row_link(row);
    // Null tells the caller that there is nothing to fetch.
    if (search_row_is_local(row) || link.isEmpty()) return nullptr;
    SongPtr song = Song::make(text_or(row, "title", QStringLiteral("YouTube")),
                              text_or(row, "uploader", QStringLiteral("YouTube")), link,
                              QStringLiteral("youtube"));
    song->webpage_url = link;
    song->youtube_url = link;
    song->is_karaoke = false;
    return song;
}

ordered_json karaoke_entry_from_history(const QString& song_text, const Song* found) {
    // No "is_youtube" key is written here; it then reads as false, and the load plan decides by
    // the links.
    if (found)
        return ordered_json{{"id", found->id.toStdString()},
                            {"title", found->title.toStdString()},
                            {"artist", found->artist.toStdString()},
                            {"path", found->path.toStdString()},
                            {"direct_url", found->direct_url.toStdString()},
                            {"has_cdg", found->has_cdg}};
    // With no song found, the history text becomes the title under a new id, and the empty path
    // leaves nothing to load.
    return ordered_json{{"id", Song::new_id().toStdString()},
                        {"title", song_text.toStdString()},
                        {"artist", "Unknown"},
                        {"path", ""},
                        {"is_youtube", false}};
}

KaraokeLoad plan_karaoke_load(const ordered_json& entry, const QString& singer_name,
                              const FileExists& exists) {
    KaraokeLoad load;
    const QString path = entry_text(entry, "path");
    const QString direct = entry_text(entry, "direct_url");
    // The flag alone is not required: a link that mentions the video site is enough, which covers
    // entries built without the flag.
    load.is_youtube =
        entry_flag(entry, "is_youtube") || mentions_video_site(path) || mentions_video_site(direct);
    QString page;
    if (load.is_youtube) {
        // The path stands in when no candidate mentions the video site. Otherwise the first that
        // does is the page, which matters once `path` has been replaced by a cached file.
        page = path;
        for (const QString& candidate :
             {path, direct, entry_text(entry, "webpage_url"), entry_text(entry, "youtube_url")}) {
            if (mentions_video_site(candidate)) {
                page = candidate;
                break;
            }
        }
        load.file = page;
        // An existing direct_url is preferred to "_yt_local_path". Either may be a stream link or
        // a file deleted since, so the test below wants a file that is there now; otherwise the
        // page itself is loaded.
        const QString cached =
            !direct.isEmpty() && exists(direct) ? direct : entry_text(entry, "_yt_local_path");
        if (!cached.isEmpty() && !cached.startsWith(QLatin1String("http")) && exists(cached)) {
            load.cached = true;
            load.cached_file = cached;
            load.file = cached;
        }
    } else {
        // A local entry is not checked for existence here.
        load.file = direct.isEmpty() ? path : direct;
    }
    const QString title = entry_text(entry, "title");
    // The singer's name takes the artist's place, and an entry without a title is called
    // "Karaoke".
    SongPtr song =
        Song::make(title.isEmpty() ? QStringLiteral("Karaoke") : title, singer_name, load.file,
                   load.is_youtube ? QStringLiteral("youtube") : QStringLiteral("local"));
    // Set only for a cached file, so an old stream link in the entry is not carried over to the
    // song.
    song->direct_url = load.cached ? load.cached_file : QString();
    song->is_karaoke = true;
    song->has_cdg = entry_flag(entry, "has_cdg");
    if (load.is_youtube) {
        song->webpage_url = page;
        song->youtube_url = page;
    }
    if (load.cached) {
        // No ready time: the media-cache worker checks the file again before it plays.
        song->_yt_prepared = true;
        song->_yt_local_path = load.cached_file;
    }
    load.song = song;
    return load;
}

std::optional<QString> karaoke_prefetch_link(const ordered_json& entry, const FileExists& exists) {
    const QString path = entry_text(entry, "path");
    const QString page = entry_text(entry, "webpage_url");
    // The page is looked at only when the path is empty; an entry whose path is already a local
    // file depends on its flag.
    if (!entry_flag(entry, "is_youtube") && !mentions_video_site(path.isEmpty() ? page : path))
        return std::nullopt;
    QString cached = entry_text(entry, "_yt_local_path");
    if (cached.isEmpty()) cached = entry_text(entry, "direct_url");
    // Nothing to fetch when a file is already there. A stored stream link does not count as one,
    // so such an entry can be fetched again.
    if (!cached.isEmpty() && !cached.startsWith(QLatin1String("http")) && exists(cached))
        return std::nullopt;
    QString link = page;
    if (link.isEmpty()) link = entry_text(entry, "youtube_url");
    if (link.isEmpty()) link = path;
    link = link.trimmed();
    // Even a flagged entry gives no link unless the address found mentions the video site.
    if (!mentions_video_site(link)) return std::nullopt;
    return link;
}

SongPtr karaoke_prefetch_item(const ordered_json& entry, const QString& singer_name,
                              const QString& link) {
    QString artist = entry_text(entry, "artist");
    // The entry's artist comes first, then the singer, then a fixed word, so the artist is never
    // empty.
    if (artist.isEmpty()) artist = singer_name;
    if (artist.isEmpty()) artist = QStringLiteral("YouTube");
    const QString title = entry_text(entry, "title");
    SongPtr song = Song::make(title.isEmpty() ? QStringLiteral("Karaoke") : title, artist, link,
                              QStringLiteral("youtube"));
    const QString id = entry_text(entry, "id");
    // The entry's own id replaces the one the new song came with; an absent or non-text id leaves
    // that one.
    if (!id.isEmpty()) song->id = id;
    song->webpage_url = link;
    song->youtube_url = link;
    song->is_karaoke = true;
    // The song carries the entry it was made from.
    song->_karaoke_song_dict = entry;
    return song;
}

void stamp_karaoke_entry(ordered_json& entry, const QString& result, bool is_file) {
    // A stream link is stored here only, and `path` keeps its value. A file also replaces `path`,
    // while "webpage_url" and "youtube_url" are left alone, so the page can still be found there
    // when the entry has them.
    entry["direct_url"] = result.toStdString();
    entry["_yt_prepared"] = true;
    if (is_file) {
        entry["_yt_local_path"] = result.toStdString();
        entry["path"] = result.toStdString();
    }
}

} // namespace morvelin
