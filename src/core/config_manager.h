#pragma once
// ConfigManager: the single store of everything the console keeps between runs, as JSON files
// in the data directory, each rewritten whole (and atomically) on every change.

#include "core/json_file.h"
#include "core/singer.h"
#include "core/song.h"
#include "core/sound_effects.h"

#include <QString>
#include <QStringList>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace morvelin {

// History dates: local time "yyyy-MM-ddTHH:mm:ss[.ffffff]", microseconds left out when zero.
QString format_history_date(double epoch_seconds);
// Seconds since the epoch of a history date (local time unless it names its zone).
std::optional<double> parse_history_date(const QString& text);

// The bytes of "songs.json" for a list: exactly what dump_json(list of to_dict, 2, true) gives,
// made without building the JSON tree (the list can hold tens of thousands of songs).
// `buffer` lends its memory for the result.
QByteArray song_list_json(const std::vector<SongPtr>& songs, QByteArray buffer = QByteArray());

// Reads a song list written in the plain form (a list of maps of texts, numbers, booleans and
// nulls, each of the type its field expects). Anything else answers nullopt, and the caller
// reads the file through the general parser, which handles and reports every other case.
std::optional<std::vector<SongPtr>> read_plain_song_list(const QByteArray& bytes);

// Platform path normalisation: redundant separators, "." and ".." parts removed.
QString normalize_path(const QString& path);

class ConfigManager {
public:
    static constexpr double karaoke_queue_ttl_seconds = 25200.0; // 7 hours
    static constexpr int karaoke_queue_ttl_hours = 7;
    static constexpr int history_file_limit = 100;
    static constexpr int file_cache_limit = 100;
    static constexpr int last_played_limit = 15;
    static constexpr double history_repeat_window_seconds = 8.0;
    static constexpr double recent_mark_lifetime_seconds = 14400.0; // 4 hours
    static constexpr int history_lookback_entries = 300;

    // Creates the data directory (one level) and loads every file. `dir` defaults to the
    // per-user data directory.
    explicit ConfigManager(const QString& dir = QString());
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    QString config_dir;

    // --- Touched only on the GUI thread: change them, then call the matching save. ---
    std::vector<SingerPtr> singers;
    std::vector<ordered_json> dj_history;      // DjHistoryEntry maps, as stored
    std::vector<ordered_json> karaoke_history; // KaraokeHistoryEntry maps, as stored
    QString background_image;
    QString current_skin = QStringLiteral("dark");
    QStringList file_cache; // newest first
    ordered_json window_state = ordered_json::object();
    std::vector<SoundEffectSlot> sound_effects;
    QStringList last_15_played; // "<title>|<artist>", oldest first

    // --- Shared with the worker that saves the song list: only through these, under the lock. ---
    std::vector<SongPtr> songs() const; // a copy of the list (the songs themselves are shared)
    void set_songs(std::vector<SongPtr> list);
    // Runs `edit` on the song list with the store's lock held; a save on another thread waits.
    // Change fields of listed songs inside it too.
    template <typename F> auto with_songs(F&& edit) {
        std::lock_guard<std::recursive_mutex> guard(_lock);
        return edit(_songs);
    }
    size_t song_count() const;
    QStringList library_roots() const;
    void set_library_roots(const QStringList& roots);
    QStringList dj_set_roots() const;
    void set_dj_set_roots(const QStringList& roots);
    QStringList video_search_folders() const;
    void set_video_search_folders(const QStringList& folders);

    void load_all();

    // "songs.json", then the library roots, the DJ SET roots and the video-search folders.
    // Safe to call from a worker thread.
    void save_songs();
    void save_dj_set_roots();
    void save_video_search_folders();
    void add_song(const SongPtr& song);
    // Appends several songs and saves once.
    void add_songs(const std::vector<SongPtr>& list);

    void save_singers();
    void add_singer(const SingerPtr& singer);
    double karaoke_queue_seconds_left();
    double karaoke_queue_saved_at() const { return _karaoke_queue_saved_at; }

    void save_dj_history();
    void save_karaoke_history();
    void add_to_dj_history(const SongPtr& song);
    void add_to_karaoke_history(const QString& singer_name, const QString& song_title);
    bool is_in_last_15(const SongPtr& song);
    void mark_recently_played_path(const QString& path, const QString& title = QString(),
                                   const QString& artist = QString());
    bool was_played_within_hours(const QString& path, double hours = 3.0,
                                 const QString& title = QString(),
                                 const QString& artist = QString());

    void save_background(const QString& path);
    void save_skin(const QString& name);
    void save_sound_effects();
    void add_to_cache(const QString& path);
    void save_window_state(const ordered_json& state);
    ordered_json get_window_state();

    static std::vector<SoundEffectSlot> _normalize_sound_effects(const ordered_json& stored) {
        return normalize_sound_effects(stored);
    }
    static std::vector<SoundEffectSlot>
    _normalize_sound_effects(const std::vector<SoundEffectSlot>& list) {
        return normalize_sound_effects(list);
    }

    QString file_path(const QString& name) const;

private:
    std::optional<ordered_json> _read(const QString& file, const QString& label);
    void _keep_copy(const QString& file, const QString& label, const QString& reason);
    void _load_songs();
    QStringList _load_text_list(const QString& file, const QString& label);
    void _load_karaoke_queue();
    void _load_small_files();
    void _write(const QString& file, const ordered_json& value, int indent, bool ensure_ascii);
    void _write_history(const QString& file, const std::vector<ordered_json>& entries);
    void _write_text_list(const QString& file, const QStringList& list);
    std::vector<QString> _played_keys(const QString& path, const QString& title,
                                      const QString& artist) const;

    // One lock for the worker-shared members and for every write, so two writes of one file
    // never interleave and a save never sees a list half changed.
    mutable std::recursive_mutex _lock;
    std::vector<SongPtr> _songs;
    QByteArray _songs_bytes; // the last bytes of "songs.json", whose memory the next save reuses
    QStringList _library_roots;
    QStringList _dj_set_roots;
    QStringList _video_search_folders;

    double _karaoke_queue_saved_at = 0.0;
    std::map<QString, double> _recent_played_paths; // played key -> epoch seconds
};

} // namespace morvelin
