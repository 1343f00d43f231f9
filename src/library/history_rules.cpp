/*
 * Turns stored history entries into list rows and turns a chosen row back into a song. The DJ and
 * karaoke lists share newest_rows and differ in the text function; a row carries its entry's index
 * in the whole history, which is the index restore_history_entry takes. Nothing here keeps state
 * between calls: the caller passes the history, the library and the file check. Two functions
 * change songs they are given: stamp_known_duration sets a duration, and restore_history_entry may
 * set a library song's path.
 */
#include "library/history_rules.h"

#include "core/config_manager.h"
#include "core/text_utils.h"
#include "screen/media_rules.h"
#include "transport/load_rules.h"

#include <QRegularExpression>

namespace morvelin {

namespace {

QString text_or_unknown(const ordered_json& entry, const char* key) {
    const QString text = json_text_at(entry, key);
    return text.isEmpty() ? QStringLiteral("Unknown") : text;
}

// Walks back from the end: of 120 entries, indexes 119 down to 70 are shown. The signed count lets
// an empty history start at -1 and give no rows.
std::vector<HistoryRow> newest_rows(const std::vector<ordered_json>& history,
                                    QString (*text_of)(const ordered_json&)) {
    std::vector<HistoryRow> rows;
    const int count = static_cast<int>(history.size());
    for (int i = count - 1; i >= 0 && i >= count - kHistoryRowsShown; --i)
        rows.push_back({text_of(history[static_cast<size_t>(i)]), i});
    return rows;
}

} // namespace

QString history_time_stamp(const QString& date) {
    if (date.isEmpty()) return QStringLiteral("--:--:--");
    // Shown as written: a date that names another zone keeps its own clock time.
    static const QRegularExpression clock(
        QStringLiteral(R"(^\s*\d{4}-\d{2}-\d{2}[T ](\d{2}):(\d{2})(?::(\d{2}))?)"));
    const QRegularExpressionMatch m = clock.match(date);
    // The pattern tests the shape and parse_history_date whether the date can be read, so digits
    // in the right places are not enough. A readable date ending in "T21:07+02:00" gives
    // "21:07:00".
    if (!m.hasMatch() || !parse_history_date(date)) return date.left(19);
    const QString seconds = m.captured(3).isEmpty() ? QStringLiteral("00") : m.captured(3);
    return m.captured(1) + QLatin1Char(':') + m.captured(2) + QLatin1Char(':') + seconds;
}

QString dj_history_row_text(const ordered_json& entry) {
    QString text = QLatin1Char('[') + history_time_stamp(json_text_at(entry, "date")) +
                   QStringLiteral("] ") + text_or_unknown(entry, "title");
    const QString artist = text_or_unknown(entry, "artist");
    // Both spellings are compared exactly, since an entry can hold the word itself besides the
    // fallback above.
    if (artist != QLatin1String("Unknown") && artist != QLatin1String("unknown"))
        text += QStringLiteral(" - ") + artist;
    return strip_control_characters(text);
}

QString karaoke_history_row_text(const ordered_json& entry) {
    return strip_control_characters(
        QLatin1Char('[') + history_time_stamp(json_text_at(entry, "date")) + QStringLiteral("] ") +
        text_or_unknown(entry, "singer") + QStringLiteral(": ") + text_or_unknown(entry, "song"));
}

std::vector<HistoryRow> dj_history_rows(const std::vector<ordered_json>& history) {
    return newest_rows(history, &dj_history_row_text);
}

std::vector<HistoryRow> karaoke_history_rows(const std::vector<ordered_json>& history) {
    return newest_rows(history, &karaoke_history_row_text);
}

bool stamp_known_duration(const SongPtr& song, const QMap<int, double>& known_durations,
                          const QMap<int, SongPtr>& deck_songs) {
    if (!song || song->duration != 0.0) return false;
    for (auto it = known_durations.cbegin(); it != known_durations.cend(); ++it) {
        // Compares the pointers, not the titles: another song object with the same text takes no
        // duration. Decks are tried in ascending key order, and a deck missing from deck_songs
        // gives null, which cannot match.
        if (it.value() > 0.0 && deck_songs.value(it.key()) == song) {
            song->duration = it.value();
            return true;
        }
    }
    return false;
}

QString history_entry_path(const ordered_json& entry) {
    for (const char* key : {"path", "file", "filepath"}) {
        const QString path = json_text_at(entry, key);
        if (!path.isEmpty()) return path.trimmed();
    }
    return {};
}

std::optional<HistoryRestore> restore_history_entry(const std::vector<ordered_json>& history,
                                                    int index, std::vector<SongPtr>& library,
                                                    const FileExists& exists) {
    if (index < 0 || index >= static_cast<int>(history.size())) return std::nullopt;
    const ordered_json& entry = history[static_cast<size_t>(index)];
    const QString path = history_entry_path(entry);
    const QString title = json_text_at(entry, "title");
    const QString artist = json_text_at(entry, "artist");

    // The exact path names one song; a title and artist may be shared by several, so that
    // match comes second and may not hand one song's path to another.
    if (!path.isEmpty()) {
        for (const SongPtr& song : library)
            if (song && song->path == path) return HistoryRestore{song, HistoryMatch::library_path};
    }
    for (const SongPtr& song : library) {
        if (!song || song->title != title || song->artist != artist) continue;
        HistoryRestore restore{song, HistoryMatch::library_title_artist};
        // A link has no file to look for, so it never counts as gone.
        const bool file_gone = !is_http_link(song->path) && !exists(song->path);
        if (!path.isEmpty() && file_gone) {
            // The first loop found no library song with this path, so two songs cannot end up
            // sharing it.
            song->path = path;
            restore.path_replaced = true;
        }
        return restore;
    }

    QString source = json_text_at(entry, "source");
    if (source.isEmpty()) source = QStringLiteral("local");
    SongPtr song =
        Song::make(text_or_unknown(entry, "title"), text_or_unknown(entry, "artist"), path, source);
    // For a video-site link the source saved in the entry gives way to "youtube".
    if (is_http_link(path) && mentions_video_site(path)) {
        song->source = QStringLiteral("youtube");
        song->webpage_url = path;
    } else if (!is_http_link(path) && path_is_cdg_pair(path, exists)) {
        song->has_cdg = true;
        song->is_karaoke = true;
    }
    // The new song is not added to `library`; placing it is left to the caller.
    return HistoryRestore{song, HistoryMatch::new_song};
}

QString history_restore_status(const Song& song) {
    return QStringLiteral("Restored from history: ") + truncate_code_points(song.title, 30);
}

} // namespace morvelin
