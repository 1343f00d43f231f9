#pragma once
// The console window: the hub that holds the show's state, builds every part and wires them.

#include <QMainWindow>
#include <QMap>
#include <QTimer>
#include <QThreadPool>
#include <memory>
#include <optional>

#include "core/config_manager.h"
#include "core/song.h"
#include "screen/dual_screen_manager.h"

namespace morvelin {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Sizes, limits and centres the window on the primary screen's available area.
    void _adjust_to_screen();
    // The saved window size, when the store has one.
    std::optional<QSize> saved_window_size() const;

    // --- shared state (first values as the constructor sets them) ---
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<DualScreenManager> dual_screen;
    int current_deck = 1;
    QMap<int, SongPtr> deck_songs;
    std::vector<SongPtr> dj_playlist;
    QMap<int, double> known_durations;
    QMap<int, double> _last_pos_check;
    QMap<int, int> _stuck_counter;
    int selected_dj_song_index = -1;
    bool auto_dj = false;
    bool _auto_dj_loading = false;
    std::optional<int> _auto_dj_loading_deck;
    double _auto_dj_load_start_time = 0.0;
    bool _auto_dj_load_lock = false;
    bool next_song_triggered = false;
    bool _crossfade_active = false;
    double _crossfade_start_time = 0.0;
    std::optional<int> _crossfade_source_deck;
    std::optional<int> _crossfade_target_deck;
    double _auto_dj_mp3_cache_ts = 0.0;
    bool _auto_dj_scan_busy = false;
    bool _auto_dj_root_scan_busy = false;
    int _master_volume = 100;
    bool _sample_recording = false;
    std::optional<QString> selected_song_source;
    int selected_local_song_index = -1;
    int selected_yt_song_index = -1;
    bool _local_search_mode = false;
    int current_singer_index = -1;

    // --- timers and pools ---
    QTimer* _playlist_refill_timer = nullptr;
    QTimer* _auto_dj_safety_timer = nullptr;
    QTimer* timer = nullptr;
    QTimer* mixer_sync_timer = nullptr;
    QThreadPool* thumbnail_threadpool = nullptr;

Q_SIGNALS:
    void yt_results_ready(const QVariantList& entries);
    void yt_search_failed(const QString& message);
    void yt_thumbnail_ready(int row, const QByteArray& picture);
    void auto_dj_scan_ready(const QStringList& paths, int needed);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _construct();
    void _print_banner();
    void _choose_background();
    void _create_dual_screen();

public:
    // Slot of the 50 ms timer: keeps the muted mixer twins in step with their decks.
    void _sync_mixer_preview();
};

} // namespace morvelin
