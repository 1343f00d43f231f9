#pragma once
// ConfigManager: the single store of everything the console keeps between runs, as JSON files
// in the data directory, each rewritten whole (and atomically) on every change.

#include "core/json_file.h"
#include "core/singer.h"
#include "core/song.h"
#include "core/sound_effects.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace morvelin {

class BackgroundWriter;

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

// What one save of the song list writes: the songs and the three folder lists, copied by value
// on the GUI thread, so a save on another thread reads nothing the GUI thread goes on changing.
struct SongListSnapshot {
    std::vector<Song> songs;
    QStringList library_roots;        // normalised
    QStringList dj_set_roots;         // normalised
    QStringList video_search_folders; // normalised, existing folders only
    quint64 generation = 0;           // a later snapshot has a larger one
};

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
    ~ConfigManager();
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

    // --- Kept under the store's lock: only through these. The songs themselves are changed on
    // --- the GUI thread only; a worker saves a snapshot of them. ---
    std::vector<SongPtr> songs() const; // a copy of the list (the songs themselves are shared)
    void set_songs(std::vector<SongPtr> list);
    // Runs `edit` on the song list with the store's lock held (GUI thread).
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
    // GUI thread. It never waits for another thread's save: while one writes "songs.json",
    // this list is left to that thread, which writes it after its own.
    void save_songs();
    // The song list and the folder lists (normalised first) for a save on a worker. GUI thread.
    SongListSnapshot song_list_snapshot();
    // Writes a snapshot as `save_songs` does; any thread. Waits for a save of "songs.json" that
    // another thread is writing. A snapshot older than the list on disk is not written.
    void save_songs(const SongListSnapshot& snapshot);
    // `save_songs` of a snapshot taken now, on the store's writer; returns at once. The store's
    // destruction waits for it.
    void save_songs_in_background();
    // Writes every save still queued on the store's writer and waits for them: the window's
    // close and the store's destruction call it, so nothing saved is lost. GUI thread.
    void finish_writes();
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
    // The first half of `was_played_within_hours`: the plays this run marked, without reading
    // the DJ history (for a caller that keeps its own index of the history).
    bool was_marked_played_within_hours(const QString& path, double hours, const QString& title,
                                        const QString& artist) const;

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
    struct FileSlot;
    struct SongListWrite;
    std::optional<ordered_json> _read(const QString& file, const QString& label);
    void _keep_copy(const QString& file, const QString& label, const QString& reason);
    void _load_songs();
    QStringList _load_text_list(const QString& file, const QString& label);
    void _load_karaoke_queue();
    void _load_small_files();
    void _write(const QString& file, const ordered_json& value, int indent, bool ensure_ascii,
                quint64 generation = 0);
    void _write_bytes(const QString& file, const QByteArray& bytes, quint64 generation = 0);
    // Serialises `value` now and writes it on the store's writer; a failure is logged after
    // `failure`. The members stay the truth until the file catches up.
    void _write_later(const QString& file, const ordered_json& value, int indent,
                      const QString& failure);
    SongListWrite _lists_for_save();
    void _write_song_list(SongListWrite write, bool wait);
    void _write_song_list_now(const SongListWrite& write);
    void _write_history(const QString& file, const std::vector<ordered_json>& entries);
    void _write_text_list(const QString& file, const QStringList& list, quint64 generation = 0);
    // Normalises one folder list under the lock and writes it; a failure is logged after
    // `failure`.
    void _save_folder_list(const QString& file, QStringList& list, bool existing_folders_only,
                           const QString& failure);
    std::vector<QString> _played_keys(const QString& path, const QString& title,
                                      const QString& artist) const;

    // The lock of the members shared with workers, held only to change or copy them.
    mutable std::recursive_mutex _lock;
    std::vector<SongPtr> _songs;
    QStringList _library_roots;
    QStringList _dj_set_roots;
    QStringList _video_search_folders;
    quint64 _generation = 0; // of the last snapshot of the song list or a folder list

    // Writes that leave the GUI thread: one lane per file, the newest write of a file winning.
    std::unique_ptr<BackgroundWriter> _writer;

    // One lock per file, held only while the file is written and replaced: two writes of one
    // file never interleave, and a small save never waits for the song list's.
    std::map<QString, std::unique_ptr<FileSlot>> _files;
    std::mutex _song_list_left_lock;
    std::unique_ptr<SongListWrite> _song_list_left; // left by a save that found the file busy
    // The last bytes of "songs.json", whose memory the next save reuses; under the file's lock.
    QByteArray _songs_bytes;

    double _karaoke_queue_saved_at = 0.0;
    std::map<QString, double> _recent_played_paths; // played key -> epoch seconds
};

} // namespace morvelin
