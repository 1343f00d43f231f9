#include "fuzz/fuzz_targets.h"

#include "core/config_manager.h"
#include "core/json_reader.h"
#include "core/playback/mpv_ipc.h"
#include "karaoke/remote_karaoke_requests.h"
#include "karaoke/server_message_checker.h"
#include "library/import_rules.h"
#include "support/web_link_check.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cmath>
#include <cstdlib>

namespace morvelin::fuzz {

namespace {

QByteArray rest(const uint8_t* data, size_t size) {
    return size == 0 ? QByteArray()
                     : QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
}

bool has_control(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control) return true;
    return false;
}

void check(bool rule) {
    if (!rule) std::abort();
}

} // namespace

// The first byte picks the parser (a downloaded list or a yt-dlp listing run), the rest is its
// input. Every link given must be a well-formed http(s) link.
int import_lists(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes = rest(data, size);
    std::vector<ListEntry> entries;
    if (data[0] & 1) {
        YtDlp::Result run;
        run.started = true;
        run.exit_code = (data[0] >> 1) & 3;
        run.out = bytes;
        const YtListing listing = parse_yt_listing(run);
        check(listing.ok == listing.error.isEmpty());
        check(int(listing.entries.size()) <= kYtListMaxEntries);
        entries = listing.entries;
    } else {
        entries = _parse_m3u_or_link_list(decode_list_text(bytes), QStringLiteral("Track"));
    }
    for (const ListEntry& e : entries)
        check(test::is_clean_web_link(e.url) && !e.title.isEmpty());
    return 0;
}

// The first byte picks the state file, the rest is its content; the store loads it, gives every
// member a usable value and writes back what it read.
int state_files(const uint8_t* data, size_t size) {
    static const char* const kFiles[] = {"songs.json",
                                         "library_roots.json",
                                         "dj_set_roots.json",
                                         "video_search_folders.json",
                                         "singers.json",
                                         "dj_history.json",
                                         "karaoke_history.json",
                                         "background.json",
                                         "skin.json",
                                         "file_cache.json",
                                         "window_state.json",
                                         "sound_effects.json",
                                         "last_15_played.json"};
    if (size == 0) return 0;
    static QTemporaryDir root;
    const QString dir = root.path() + QStringLiteral("/.morvelin_dj");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') +
               QString::fromLatin1(kFiles[data[0] % (sizeof(kFiles) / sizeof(kFiles[0]))]));
    check(file.open(QIODevice::WriteOnly));
    file.write(rest(data, size));
    file.close();
    {
        ConfigManager config(dir);
        check(config.sound_effects.size() == 22);
        check(config.last_15_played.size() <= 15);
        check(config.get_window_state().is_object());
        check(!config.current_skin.isEmpty());
        // Saving copies and prints the values read, the library's recursive steps.
        config.save_window_state(config.get_window_state());
        config.save_dj_history();
        config.save_karaoke_history();
        config.save_singers();
        config.save_songs();
        config.finish_writes();
    }
    return 0;
}

// The fast reader of "songs.json" gives, whenever it gives anything, what the JSON library and
// Song::from_dict give for the same bytes.
int song_list(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<std::vector<SongPtr>> fast = read_plain_song_list(bytes);
    if (!fast) return 0;
    const JsonParse parsed = parse_json(bytes, JsonBounds::state_file());
    check(parsed.ok && parsed.value.is_array() && parsed.value.size() == fast->size());
    for (size_t i = 0; i < fast->size(); ++i) {
        const ordered_json& element = parsed.value[i];
        const SongPtr slow = Song::from_dict(element);
        const Song& a = *fast->at(i);
        const Song& b = *slow;
        check(!element.contains("id") || a.id == b.id);
        check(a.title == b.title && a.artist == b.artist && a.path == b.path);
        check(a.key == b.key && a.source == b.source && a.direct_url == b.direct_url);
        check(a.is_karaoke == b.is_karaoke && a.has_cdg == b.has_cdg);
        check(a.duration == b.duration && a.bpm == b.bpm);
    }
    return 0;
}

// A line from mpv's IPC socket, judged as the reply to request 1 of 3.
int mpv_replies(const uint8_t* data, size_t size) {
    QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    while (std::optional<QByteArray> line = take_line(buffer)) {
        for (qint64 id = 1; id <= 3; ++id) {
            const MpvLineVerdict verdict = judge_mpv_line(*line, id);
            check(verdict.is_reply || !verdict.data.isValid());
        }
    }
    judge_mpv_line(buffer, 1);
    return 0;
}

// A web-service reply, read as the queue and the server messages read theirs: requests that
// become singers have a video-site link and plain-text names.
int web_replies(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const JsonParse parsed =
        parse_json(QString::fromUtf8(bytes).trimmed().toUtf8(), JsonBounds::web_reply());
    if (!parsed.ok) return 0;
    QSet<QString> seen;
    for (int poll = 0; poll < 2; ++poll) {
        const TabletRequestBatch batch =
            sort_tablet_requests(remote_queue_items_from_reply(parsed.value), seen);
        for (const TabletRequest& request : batch.accepted) {
            check(test::is_clean_web_link(request.link));
            check(!has_control(request.singer) && !has_control(request.title) &&
                  !has_control(request.artist));
            check(!request.singer.isEmpty() && !request.title.isEmpty());
        }
        // A request the service sends again is never a second singer.
        if (poll == 1) check(batch.accepted.isEmpty());
    }
    for (const ServerMessage& message : parse_server_messages(parsed.value))
        check(!message.id.isEmpty());
    return 0;
}

// A history entry's "date": a date that parses is a finite time, and a time written by the store
// reads back as itself.
int history_dates(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<double> when = parse_history_date(text)) {
        check(std::isfinite(*when));
        // Local times are written without a zone: only a zone without clock changes maps each
        // one to a single moment.
        if (QTimeZone::systemTimeZone().hasDaylightTime()) return 0;
        const QString written = format_history_date(*when);
        // The last microsecond of 9999 rounds into a year of five digits, which no date has.
        if (written.indexOf(QLatin1Char('-')) != 4) return 0;
        const std::optional<double> again = parse_history_date(written);
        check(again && std::fabs(*again - *when) < 1e-3);
    }
    return 0;
}

const std::vector<NamedTarget>& all_targets() {
    static const std::vector<NamedTarget> targets = {
        {"import_lists", import_lists}, {"state_files", state_files},
        {"song_list", song_list},       {"mpv_replies", mpv_replies},
        {"web_replies", web_replies},   {"history_dates", history_dates}};
    return targets;
}

} // namespace morvelin::fuzz
