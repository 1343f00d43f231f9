#pragma once
// The console window: the hub that holds the show's state, builds every part and wires them.

#include <QMainWindow>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "autodj/auto_dj_rules.h"
#include "autodj/auto_dj_state.h"
#include "autodj/dj_playlist.h"
#include "autodj/dj_set_rules.h"
#include "autodj/folder_walk_memo.h"
#include "console/window_services.h"
#include "core/audio_metadata.h"
#include "core/background_extractions.h"
#include "core/config_manager.h"
#include "core/play_history_index.h"
#include "core/playback/player_watch.h"
#include "core/song.h"
#include "core/step_guards.h"
#include "karaoke/remote_karaoke_requests.h"
#include "karaoke/server_message_checker.h"
#include "screen/dual_screen_manager.h"
#include "screen/routing_rules.h"
#include "transport/auto_mix_rules.h"
#include "transport/deck_event.h"
#include "transport/deck_tick_rules.h"
#include "transport/loop_rules.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace morvelin {

class DeckWidget;
class DjListView;
class HttpClient;
class LibrarySearch;
struct LibraryEntry;
struct ListEntry;
struct LibrarySearchResult;
class MidiControllerBridge;
class MixerWidget;
class RemoteKaraokeClient;
class RemoteKaraokeStore;
class SuperDJWidget;
class TrackAnalysisWorker;
class VideoSearchJobs;
struct LocalSearch;
class YouTubeExtractThread;

class MainWindow : public QMainWindow, public AudioFilterRelay, public FxScreenHost {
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
    // The selection lives in the playlist and follows the selected entry through every change.
    DjPlaylist dj_playlist;
    QMap<int, double> known_durations;
    QMap<int, double> _last_pos_check;
    QMap<int, int> _stuck_counter;
    bool auto_dj = false;
    // The one Auto DJ load and its crossfade; the names below are its fields as the rest of the
    // window reads them. Changes go through the record's named events.
    AutoDjState _auto_dj_state;
    bool& _auto_dj_loading = _auto_dj_state.loading;
    std::optional<int>& _auto_dj_loading_deck = _auto_dj_state.loading_deck;
    double& _auto_dj_load_start_time = _auto_dj_state.load_start_time;
    bool& _auto_dj_load_lock = _auto_dj_state.load_lock;
    bool& next_song_triggered = _auto_dj_state.next_song_triggered;
    bool& _crossfade_active = _auto_dj_state.crossfade_active;
    double& _crossfade_start_time = _auto_dj_state.crossfade_start_time;
    std::optional<int>& _crossfade_source_deck = _auto_dj_state.crossfade_source_deck;
    std::optional<int>& _crossfade_target_deck = _auto_dj_state.crossfade_target_deck;
    bool _auto_dj_force_next = false;
    // The deck and load whose engine end was last taken as the force-next point.
    std::optional<std::pair<int, quint64>> _auto_dj_end_handover;
    std::optional<AutoDjLoadWatch> _auto_dj_load_watch;
    // Monotonic time of the last emergency MP3 scan.
    double _auto_dj_emergency_scan_at = 0.0;
    // The level Auto DJ last wrote to each deck, with the deck's load counter then.
    std::map<int, std::pair<int, quint64>> _auto_dj_levels;
    double _auto_dj_mp3_cache_ts = 0.0;
    bool _auto_dj_scan_busy = false;
    bool _auto_dj_root_scan_busy = false;
    bool _auto_dj_refill_busy = false;
    double _auto_dj_refill_last_ts = 0.0; // monotonic
    // One forced refill waits at a time, so a library that cannot fill the list never piles
    // retries up.
    bool _auto_dj_forced_refill_pending = false;
    QSet<QString> _auto_dj_mp3_cache_paths;
    // The last complete walks of the library roots, by the shallow scan and the root scan.
    FolderWalkMemo _refill_shallow_memo;
    FolderWalkMemo _refill_walk_memo;
    // The DJ history read once for the refill in progress; none outside one.
    std::optional<PlayHistoryIndex> _refill_history_index;
    bool _dj_set_mode = false;
    QSet<QString> _dj_set_used;
    DjSetQueue _dj_set_queue;
    DjSetFolderCache _dj_set_folder_cache;
    bool _dj_set_cache_busy = false;
    quint64 _dj_set_seeds = 0;      // DJ SET ONs so far: a seed build answers for its own only
    bool _dj_set_seed_busy = false; // the last DJ SET ON's folder map is being made on a worker
    std::mt19937 _dj_set_rng;
    int _master_volume = 100;
    bool _sample_recording = false;
    std::optional<QString> selected_song_source;
    int selected_local_song_index = -1;
    // The id of the library song picked in LOCAL LIBRARY (the index above cannot hold it);
    // empty for none.
    QString selected_local_song_id;
    int selected_yt_song_index = -1;
    bool _local_search_mode = false;
    int current_singer_index = -1;

    // --- screen routing ---
    // The deck that last got PLAY; 0 until the first one (counts as deck 1).
    int _last_play_deck = 0;
    bool mixer_preview_mode = false;
    // `_mixer_preview_last` and `_mixer_preview_last_state` of the preview refresh.
    PreviewRefreshThrottle _mixer_preview_throttle;

    // --- video search fields made with the layout ---
    QStringList video_search_folders;
    bool video_search_local_mode = false;
    bool video_search_karaoke_mode = false;
    QString _vs_local_current_dir;

    // --- deck loading ---
    std::optional<int> _pending_deck_num;
    SongPtr _pending_song;
    bool _pending_autoplay = false;
    bool _pending_from_karaoke = false;
    QPointer<YouTubeExtractThread> extract_thread_main;
    // Owns every extraction worker with the request it was started for (retries included).
    std::unique_ptr<BackgroundExtractions> _extractions;
    bool _yt_extract_busy = false;
    SongPtr last_played_song;
    SongPtr _pending_auto_dj_song;
    std::optional<int> _pending_auto_dj_deck;
    std::optional<int> _failed_deck_num;
    // Each deck's one load counter: it moves on at every load finalisation and every clear.
    RunCounter _deck_load_counters[2];
    // The tempo and key measurements still to come, by token: the song each fills, the deck
    // loads (deck, load counter value) whose labels show it, and whether the song is saved again.
    struct TrackMeasurementRequest {
        SongPtr song;
        TrackMeasurementPlan plan;
        std::vector<std::pair<int, quint64>> decks;
        bool save_song = false;
    };
    TrackAnalysisWorker* track_analysis = nullptr;
    std::map<quint64, TrackMeasurementRequest> _track_measurements;
    quint64 _last_track_measurement = 0;

    // --- deck tick and transport ---
    QMap<int, double> _cached_pos;
    // Waveform seek targets shown while the player catches up, until `until` (monotonic s).
    struct WaveSeekOptimistic {
        std::map<int, double> target;
        double until = 0.0;
    } _wave_seek_optimistic;
    double _user_wave_seek_until = 0.0;
    // Monotonic time of each deck's last stall check.
    QMap<int, double> _last_pos_check_time;
    bool _auto_dj_user_paused = false;
    // Auto DJ silence watch: deck -> position and deck -> time of that position.
    QMap<int, double> _auto_dj_last_pos;
    QMap<int, double> _auto_dj_last_pos_time;
    double _auto_dj_silence_since = 0.0;
    // What the latest tick read of both decks.
    TickReadings _tick_readings;
    bool _loop_soft_active = false;
    std::optional<int> _loop_soft_deck;
    bool _auto_mix_running = false;

    // --- deck loop ---
    std::optional<double> _sample_point_a;
    // The deck START was pressed on; unset means the control deck.
    std::optional<int> _sample_source_deck;
    std::optional<LoopRecord> _sample_meta;
    double _loop_soft_a = -1.0;
    double _loop_soft_b = -1.0;
    QPointer<QTimer> _loop_soft_timer;
    // Monotonic time of the software loop's last jump.
    std::optional<double> _loop_last_seek_t;
    // The libVLC position as the software loop last saw it change.
    ReportedPosition _loop_soft_seen;
    // Moves on with every arming and release, so a late step of an earlier loop does nothing.
    RunCounter _loop_runs;

    // --- AUTO MIX ---
    std::optional<AutoMixDecks> _auto_mix_decks;
    double _auto_mix_ratio = 1.0;
    // Monotonic start time.
    double _auto_mix_t0 = 0.0;
    AutoMixPhases _auto_mix_phases;
    AutoMixPhase _auto_mix_phase = AutoMixPhase::Rise;
    std::optional<int> _auto_mix_video_deck;
    QTimer* _auto_mix_timer = nullptr;
    // Moves on when a mix starts or is cancelled.
    RunCounter _auto_mix_runs;

    // --- widgets (object names as the skins expect them) ---
    QMenuBar* menu_bar = nullptr;
    QWidget* top_widget = nullptr;
    QWidget* bottom_widget = nullptr;
    DeckWidget* deck_a = nullptr;
    DeckWidget* deck_b = nullptr;
    MixerWidget* mixer = nullptr;
    SuperDJWidget* super_dj = nullptr;
    QPushButton* btn_screen = nullptr;
    QStatusBar* status = nullptr;
    QPushButton* btn_add_dj = nullptr;
    QPushButton* auto_dj_btn = nullptr;
    QPushButton* btn_auto_mix = nullptr;
    QLineEdit* dj_search = nullptr;
    DjListView* dj_list = nullptr;
    QPushButton* btn_dj_up = nullptr;
    QPushButton* btn_dj_down = nullptr;
    QPushButton* btn_clear_dj = nullptr;
    QPushButton* btn_dj_delete = nullptr;
    QListWidget* dj_history_list = nullptr;
    QLineEdit* local_search_box = nullptr;
    QPushButton* btn_local_search = nullptr;
    QPushButton* btn_local_back = nullptr;
    QPushButton* btn_local_fwd = nullptr;
    QTreeWidget* local_tree = nullptr;
    QPushButton* btn_add_files = nullptr;
    QPushButton* btn_add_folder = nullptr;
    QPushButton* btn_refresh_lib = nullptr;
    QPushButton* btn_add_url = nullptr;
    QLineEdit* yt_search_box = nullptr;
    QPushButton* btn_yt_search = nullptr;
    QTableWidget* yt_table = nullptr;
    QPushButton* btn_vs_add_folder = nullptr;
    QPushButton* btn_vs_local = nullptr;
    QPushButton* btn_vs_karaoke = nullptr;
    QPushButton* btn_vs_preview = nullptr;
    QTabWidget* right_tabs = nullptr;
    QGroupBox* karaoke_panel = nullptr;
    QLineEdit* singer_name = nullptr;
    QPushButton* btn_add_singer = nullptr;
    QListWidget* karaoke_list = nullptr;
    QPushButton* btn_k_up = nullptr;
    QPushButton* btn_k_down = nullptr;
    QPushButton* btn_k_delete = nullptr;
    QPushButton* btn_pitch_minus = nullptr;
    QLabel* lbl_karaoke_pitch = nullptr;
    QPushButton* btn_pitch_plus = nullptr;
    QListWidget* karaoke_history_list = nullptr;
    QAction* _menu_login_action = nullptr;
    QAction* _menu_session_action = nullptr;
    QAction* _menu_qr_action = nullptr;
    QAction* _menu_logout_action = nullptr;

    // --- timers and pools ---
    QTimer* _playlist_refill_timer = nullptr;
    QTimer* _auto_dj_safety_timer = nullptr;
    QTimer* timer = nullptr;
    QTimer* mixer_sync_timer = nullptr;
    QThreadPool* thumbnail_threadpool = nullptr;
    // Tells the operator once of each player that stopped on its own (mainwindow_player_watch.cpp).
    QTimer* _player_watch_timer = nullptr;
    std::unique_ptr<PlayerWatch> _player_watch;
    void _watch_players();
    // The window size a resize left to be saved; saves are coalesced during a resize drag.
    std::optional<QSize> _pending_window_size;

Q_SIGNALS:
    void yt_results_ready(const QVariantList& entries);
    void yt_search_failed(const QString& message);
    void yt_thumbnail_ready(int row, const QByteArray& picture);
    void auto_dj_scan_ready(const QStringList& paths, int needed);
    // A deck's load failed, its item ended or it stalled (raised after the deck was dealt with).
    void deck_event(const morvelin::DeckEvent& event);
    // A video-search song went into the karaoke queue: its row leaves the results.
    void karaoke_search_song_taken(morvelin::SongPtr song);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Keyboard control mode: the application's keys run the key map while it is on.
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _construct();
    void _save_pending_window_size();
    void _print_banner();
    void _choose_background();
    void _create_dual_screen();

public:
    // Slot of the 50 ms timer: keeps the muted mixer twins in step with their decks.
    void _sync_mixer_preview();
    // The mixer's info line for the deck the mixer preview shows.
    void _show_mixer_info();

    // --- console layout (src/console/mainwindow_ui.cpp) ---
    void _setup_ui();
    // The deck panel of a deck number (2: deck B, anything else deck A).
    DeckWidget* deck_panel(int deck_num) const;
    // The crossfader's value, none when the slider cannot be read.
    std::optional<int> _crossfader_slider_value() const;

    // --- skins (src/console/mainwindow_skins.cpp) ---
    // A key outside the twelve changes nothing and saves nothing.
    void _apply_skin(const QString& key);
    QMap<QString, QString> _karaoke_fx_theme(const QString& key) const;
    void _apply_karaoke_fx_skin(const QString& key);
    // The Skin menu's entries: apply the skin, then show its status text.
    void _set_skin_dark();
    void _set_skin_light();
    void _set_skin_cdplayer();
    void _set_skin_dominican();
    void _set_skin_prodj();
    void _set_skin_glass();
    void _set_skin_minimal();
    void _set_skin_hybrid();
    void _set_skin_neon();
    void _set_skin_purple();
    void _set_skin_sunset();
    void _set_skin_arctic();
    // A menu entry's work: `setter` names it in the crash log.
    void _pick_skin(const char* setter, const QString& key);

    // --- screen routing (src/screen/mainwindow_routing.cpp) ---
    int _mixer_visible_deck();
    int _mixer_preview_target_deck();
    bool _crossfader_protects_screen(int deck_num);
    void _mark_last_play_deck(int deck_num, bool refresh_screens = true);
    void _apply_mixer_visible_layer(bool force = false);
    MediaKind _deck_media_kind(int deck_num);
    void _sync_screen_mode_for_deck(int deck_num);
    void _apply_mixer_preview_opposite(bool force = false);
    void _video_search_toggle_preview(bool checked = false);
    void _toggle_screen_visibility();
    void _on_background_changed(const QString& path);
    void _restore_video_after_skin();
    void _force_mixer_bg_or_video(int deck_num);
    void _apply_crossfader_visual();
    void _sync_mixer_to_deck(int deck_num, bool force = false, bool force_reload = false);
    // The twin re-sync of one deck, with what its panel shows.
    void _sync_deck_mixer_twin(int deck_num, bool reset_to_cue_or_start = false,
                               std::optional<bool> force_pause = std::nullopt,
                               std::optional<double> force_pos = std::nullopt);

    // --- levels (src/transport/mainwindow_levels.cpp) ---
    // (level A, level B, crossfader value).
    std::tuple<int, int, int> _get_crossfader_levels();
    void _apply_crossfader_volumes(bool switch_control = false);
    void _on_crossfade(int value = 0);
    void _on_talk_over(bool on = false);
    void _on_master_volume(const QVariant& value);
    void _on_audio_filter_changed(int state) override;
    void _apply_master_to_fx();

    // The software loop's guards as it started; AUTO MIX's guards of its outgoing and incoming
    // decks (each: the deck's load and the mode's run).
    StepGuards _loop_soft_guards;
    StepGuards _auto_mix_out_guards;
    StepGuards _auto_mix_in_guards;

    // --- deck loop (src/transport/mainwindow_loop.cpp) ---
    void _sample_rec();
    void _sample_play_toggle();
    void _sample_stop();
    void _sample_clear(bool silent = false);
    // (control deck, path loaded on it, its position).
    std::tuple<int, QString, double> _sample_active_deck_info();
    bool _deck_loop_apply(int deck_num, double pos_a, double pos_b);
    void _deck_loop_clear_mpv(int deck_num);
    void _start_software_loop(int deck_num, double pos_a, double pos_b);
    void _stop_software_loop();
    void _software_loop_check();
    void _sample_stop_after_automix();
    // A new item or a clear on the loop deck releases its loop as LOOP PLAY off does.
    void _release_loop_for_new_item(int deck_num);
    // LOOP PLAY is on and a loop record exists.
    bool _deck_loop_armed() const;

    // --- AUTO MIX (src/transport/mainwindow_automix.cpp) ---
    void _auto_mix();
    void _auto_mix_tick();
    void _auto_mix_finish();
    void _auto_mix_refresh_video(int deck_num);
    // Stops a mix whose deck took another item: the incoming deck back to normal speed and the
    // crossfader's levels again.
    void _auto_mix_cancel(const QString& reason);

    // The FX Zone's overlay hosts: the mixer preview surface and the output window's container.
    void _setup_super_dj_camera() override;
    // --- FX Zone pictures (src/console/mainwindow_fx_video.cpp) ---
    DualScreenManager* fx_dual_screen() override;
    MixerWidget* fx_mixer() override;
    void _on_camera_mode_changed(const QString& mode);
    // Shutdown: the camera stops and the effect videos end with their players.
    void _close_fx_pictures();

    // --- deck steps and events (src/transport/mainwindow_deck_steps.cpp) ---
    // The load counter of a deck (2: deck B, anything else deck A).
    RunCounter& _deck_loads(int deck_num);
    // Runs `step` `ms` from now while the deck still holds the load it holds now (neither loaded
    // nor cleared since) and every one of `guards` holds then (a mode's run, the screen deck).
    void _schedule_deck_step(int deck_num, int ms, std::function<void()> step,
                             StepGuards guards = {});
    // A mode's delayed steps (the loop, AUTO MIX): the deck's load and the mode's run must hold.
    StepGuards _mode_step_guards(int deck_num, const RunCounter& mode_counter);
    void _schedule_mode_step(int deck_num, int ms, const RunCounter& mode_counter,
                             std::function<void()> step);
    // Tells the listeners of `deck_event` (fields as DeckEvent has them).
    void _raise_deck_event(DeckEventKind kind, int deck_num, SongPtr song,
                           const QString& reason = QString(), bool from_extraction = false);

    // --- DJ playlist panel (src/autodj/mainwindow_dj_playlist.cpp) ---
    // Where the operator's selected entry is now, or -1.
    int selected_dj_song_index() const { return dj_playlist.selected_index(); }
    int _pending_playlist_index = -1;
    SongPtr _pending_dj_song;
    QPointer<YouTubeExtractThread> extract_thread2;
    // Connects the panel's widgets (called by the layout).
    void _connect_dj_playlist();
    void _refresh_dj_list();
    void _on_dj_search_changed(const QString& text = QString());
    QString _dj_search_query() const;
    void _on_dj_tree_clicked(const QModelIndex& index);
    void _on_dj_tree_selection_changed();
    void _dj_select_row(int row);
    void _dj_select_row_again(int row);
    void _move_dj_song_up();
    void _move_dj_song_down();
    void _delete_dj_song();
    void _clear_dj();
    void _dj_list_drag_enter(QDragEnterEvent* event);
    void _dj_list_drag_move(QDragMoveEvent* event);
    void _dj_list_drop(QDropEvent* event);
    void _load_dj_song_to_deck(int index, int deck_num);
    bool _auto_dj_should_autoplay_deck(int deck_num);
    void _remove_bad_dj_song(int index, const QString& reason = QStringLiteral("unavailable"));
    void _on_yt_extracted_for_load(const QString& link, const QString& deck_num_str, SongPtr song);
    void _on_dj_youtube_extract_error(const QString& message);
    // The one way a single song goes into the list (at the head unless `front` is false); a
    // broken song or a local file that is gone is refused. Answers whether it went in.
    bool _dj_push(const SongPtr& song, bool front = true);

    // --- video search (src/library/mainwindow_video_search.cpp) ---
    // The rows of the result table (SearchResultRow maps): row i of yt_table shows entry i.
    QVariantList yt_search_results;
    // Pictures by row number, already scaled for the table.
    QMap<int, QPixmap> yt_thumbnails;
    // The link of the row each picture was fetched for.
    QMap<int, QString> _yt_thumbnail_links;
    // Moves on whenever the rows are replaced, so a search that answers late is dropped.
    RunCounter _vs_list_runs;
    // Moves on with every keystroke in LOCAL mode; only the last one's wait searches.
    RunCounter _vs_typeahead_runs;
    // Moves on with every redraw of the table: only the last redraw's wait queues the pictures.
    RunCounter _vs_table_draws;
    std::unique_ptr<VideoSearchJobs> _vs_jobs;
    void _connect_video_search();
    VideoSearchJobs& _video_search_jobs();
    // Ends the running searches and picture downloads (close and destruction).
    void _stop_video_search_jobs();
    void _search_youtube_direct();
    void _on_yt_results_ready(const QVariantList& entries);
    void _yt_search_error(const QString& message);
    void _update_yt_table();
    void _queue_yt_thumbnails();
    void _update_yt_thumbnail(int row, const QByteArray& bytes);
    void _on_thumbnail_downloaded(int row, const QByteArray& bytes);
    void _on_yt_song_selected(const QModelIndex& index);
    void _on_yt_double();
    void _video_search();
    void _on_vs_search_text_changed(const QString& text);
    void _video_search_add_folder();
    // ADD FOLDER's work once a folder was chosen.
    void _video_search_use_folder(const QString& chosen);
    void _video_search_toggle_local();
    void _video_search_toggle_karaoke();
    void _browse_video_search_local(const QString& folder = QString());
    // Starts the walk of the video search folders on a worker; its rows replace the list.
    void _search_video_local(const QString& query);
    void _show_local_search(const QString& query, const LocalSearch& search,
                            const QString& failure);
    QStringList _vs_get_folders();
    QString _vs_resolve_path(const QVariantMap& row) const;
    QString _vs_resolve_path(const QString& text) const;
    const QStringList& _vs_media_extensions() const;

    // --- Auto DJ (src/autodj/mainwindow_autodj.cpp) ---
    // Connects the AUTO DJ button and the deck events (called by the layout).
    void _connect_auto_dj();
    void _toggle_auto_dj(bool checked = false);
    // The tick's Auto DJ calls: the keep-alive, then the engine.
    void _auto_dj_tick(const TickReadings& readings);
    void _auto_dj_engine(double pos1, double dur1, bool is_playing1, double pos2, double dur2,
                         bool is_playing2);
    void _start_auto_dj_if_idle();
    // Whether Auto DJ takes the engine's end of the deck's item as its force-next point (and
    // sets it): the deck then stays loaded for the crossfade instead of being cleared.
    bool _auto_dj_takes_end_as_force_next(int deck_num);
    void _auto_dj_loading_done();
    void _auto_dj_center_crossfader();
    void _check_auto_dj_stuck();
    void _auto_dj_keep_alive(double pos1, bool is_playing1, double pos2, bool is_playing2);
    void _auto_dj_fail_deck_and_next(int bad_deck, const QString& reason = QString());
    void _auto_dj_skip_failed_song();
    void _auto_dj_recovery();
    void _on_auto_dj_deck_event(const morvelin::DeckEvent& event);
    // Runs `step` `ms` from now while no newer Auto DJ load or reset happened and, with a deck,
    // while that deck was neither loaded nor cleared since.
    void _schedule_auto_dj_step(int ms, std::function<void()> step,
                                std::optional<int> deck_num = std::nullopt);
    std::optional<QString> _resolve_song_play_path(const SongPtr& song);
    bool _song_is_youtube_item(const SongPtr& song);
    bool _yt_song_ready_for_auto_dj(const SongPtr& song);
    QString _yt_local_play_path(const SongPtr& song);
    QString _resolve_local_media_path(const QString& path);
    bool _song_is_broken(const SongPtr& song);
    std::pair<SongPtr, QString> _take_emergency_mp3();
    std::pair<SongPtr, QString> _take_next_playable_song(int tries = 25);
    SongPtr _get_next_song();

    // --- Auto DJ refill and MP3 pool (src/autodj/mainwindow_refill.cpp) ---
    void _connect_refill();
    void _ensure_playlist_loaded(bool force = false);
    void _schedule_forced_refill(int ms);
    int _refill_auto_dj_fast(int count = 10);
    int _refill_auto_dj_shallow(int count = 10);
    int _refill_auto_dj_from_history(int count = 10,
                                     std::optional<QSet<QString>> listed = std::nullopt);
    void _schedule_auto_dj_root_scan(int need = 10);
    void _on_auto_dj_root_scan_done(const QStringList& paths, int need = 10);
    bool _song_blocked_for_auto_dj_repeat(const SongPtr& song, double hours = 3.0);
    bool _played_within_hours(const QString& path, double hours, const QString& title = QString(),
                              const QString& artist = QString());
    // Keeps `_refill_history_index` for one refill or batch (the outermost scope owns it).
    struct RefillHistoryScope {
        explicit RefillHistoryScope(MainWindow& w);
        ~RefillHistoryScope();
        MainWindow& window;
        bool owner;
    };
    int _ensure_auto_dj_mp3_pool();
    int _ensure_mp3_from_library_roots();
    void _on_mp3_scan_finished(const QStringList& paths, const QStringList& scan_roots);

    // --- DJ SET mode (src/autodj/mainwindow_dj_set.cpp) ---
    void _connect_dj_set();
    void _add_dj_set_folder();
    QStringList _get_dj_set_roots();
    void _set_dj_set_button_ui(bool on);
    void _on_dj_set_clicked(bool checked = false);
    void _dj_set_from_library();
    DjSetFolderMap _collect_dj_set_folder_map(const QStringList& roots);
    bool _dj_set_blocked_4h(const QString& path, const QString& title = QString());
    DjSetQueue _build_dj_set_pool(const QSet<QString>& exclude = {});
    void _schedule_dj_set_cache_rebuild(const QStringList& roots);
    void _start_dj_set_seed(const QStringList& roots);
    void _on_dj_set_seed_ready(quint64 seed, const QStringList& roots,
                               const DjSetFolderCache& cache);
    void _on_dj_set_cache_ready(const DjSetFolderCache& cache);
    int _refill_dj_set_batch(int count = 10);
    void _prepare_playlist_entry(const SongPtr& song, bool force = false);

    // --- DJ playlist prefetch (src/autodj/mainwindow_prefetch.cpp) ---
    // Prefetch workers that may still run; the extraction owner owns them.
    std::vector<QPointer<QThread>> _yt_prep_threads;
    // Keeps a running prefetch worker (playlist or karaoke) in `_yt_prep_threads`.
    void _track_prep_worker(QThread* worker);
    QTimer* _playlist_prep_timer = nullptr;
    // Starts the 3 s preparation tick, and one run 500 ms after the window is built.
    void _connect_playlist_prefetch();
    void _on_yt_prepared_for_playlist(const QString& link, const QString& deck_num, SongPtr song);
    void _on_yt_prepare_error(const QString& message, SongPtr song);
    // A DJ playlist entry downloads, or any prefetch worker (karaoke ones too) still runs.
    bool _playlist_yt_download_running();
    void _playlist_prep_next();
    void _playlist_prep_tick();

    // --- DJ and karaoke history lists (src/library/mainwindow_history.cpp) ---
    void _connect_histories();
    void _record_dj_history(const SongPtr& song);
    void _load_histories();
    void _on_dj_history_double_click(QListWidgetItem* item);

    // --- LOCAL LIBRARY (src/library/mainwindow_library.cpp) ---
    std::optional<QString> _local_current_dir;
    QStringList _local_nav_history;
    int _local_nav_pos = -1;
    // The last browse-view redraw (monotonic seconds) and its folder; unset while another view
    // is shown, so going back to the browse view always redraws.
    std::optional<double> _local_redraw_time;
    QString _local_redraw_dir;
    bool _local_expand_connected = false;
    LibrarySearch* _library_search = nullptr;
    QString _local_search_query;
    int _local_search_roots = 0;
    // Asks for the folder Add Folder sets (parent, title); empty when cancelled. Tests set it.
    std::function<QString(QWidget*, const QString&)> choose_library_folder;
    // Picked rows whose tempo or key is still being measured.
    struct LocalRowMeasurement {
        SongPtr song;
        QPersistentModelIndex row;
        bool saved_view = false;
    };
    std::vector<LocalRowMeasurement> _local_row_measurements;
    bool _local_measured_connected = false;

    void _connect_library();
    void _load_library();
    void _refresh_library();
    void _add_folder();
    void _browse_local_root(const QString& folder, bool record_nav = true);
    void _local_nav_go(const QString& folder, bool record = true);
    void _local_nav_back();
    void _local_nav_forward();
    void _local_nav_update_buttons();
    void _on_local_item_expanded(QTreeWidgetItem* item);
    void _fill_local_dir_item(QTreeWidgetItem* item, const QString& folder);
    void _fill_local_dir_item_safe(const QPersistentModelIndex& row, const QString& folder);
    std::optional<std::vector<LibraryEntry>> _list_dir_entries_fast(const QString& folder);
    QString _normalize_fs_path(const QString& path) const;
    const QStringList& _local_media_extensions() const;
    void _search_local();
    void _on_local_search_text_changed(const QString& text = QString());
    void _on_local_search_finished(quint64 number, const LibrarySearchResult& result);
    void _on_local_song_selected();
    void _on_local_double();
    SongPtr _song_from_local_path(const QString& path);
    void _on_local_row_measured();

    // --- ADD URL import (src/library/mainwindow_add_url.cpp) ---
    // Downloads the remote lists; deleting it (at close) ends them without a report.
    HttpClient* _url_fetch_http = nullptr;
    // The video-site listings still running and the newest one (the extraction owner owns them).
    std::vector<QPointer<QThread>> _url_fetch_threads;
    void _connect_add_url();
    void _add_url_to_playlist();
    void _process_url_addition(const QString& url, const QString& custom_name);
    void _fetch_youtube_list(const QString& url, const QString& list_name = QString());
    void _on_yt_list_ready(const std::vector<ListEntry>& entries, const QString& list_title,
                           const QString& custom_name);
    void _on_yt_list_failed(const QString& message);
    void _fetch_playlist_url(const QString& url, const QString& list_name,
                             const QString& kind = QStringLiteral("m3u"));
    void _on_list_fetched(const QString& text, const QString& list_name, const QString& kind);
    void _on_list_fetch_failed(const QString& message);
    // The list twin of _dj_push: no broken-song check, one sequential prefetch kick.
    void _dj_push_many(const std::vector<SongPtr>& songs, bool front = true);
    // A warning (else information) box that does not block; its text is shown as typed.
    void _show_import_box(bool warning, const QString& title, const QString& text);
    // At close: the list downloads end unheard.
    void _stop_url_imports();

    // --- deck loading (src/transport/mainwindow_loading.cpp) ---
    void _load_track(int deck_num, const QString& filepath, SongPtr song_data = nullptr,
                     bool autoplay = false, bool from_karaoke = false);
    // _load_track for an item that already used `retries` extraction retries.
    void _load_track_retry(int deck_num, const QString& filepath, SongPtr song_data, bool autoplay,
                           bool from_karaoke, int retries);
    void _on_yt_extracted_for_loadtrack(const QString& direct_url, const QString& deck_num_str,
                                        SongPtr song);
    void _on_yt_extract_loadtrack_error(const QString& err);
    void _handle_deck_drop(int deck_num, const QString& drop_data);
    bool _finalize_load_track(int deck_num, const QString& filepath, SongPtr song, bool autoplay,
                              bool from_karaoke, bool is_video, bool is_audio_only, bool has_cdg);
    void _clear_deck_completely(int deck_num);
    bool _path_is_cdg_karaoke(const QString& filepath);
    double _quick_file_duration(const QString& path);

    // --- tempo and key of loaded files (src/transport/mainwindow_track_analysis.cpp) ---
    // Fills the song from its file's name and tags and has its tempo and key measured on a
    // worker. When the measurement arrives it fills the song, and the deck's labels while the
    // deck still holds `load` (its load counter's value; deck 0: none); a song that
    // `save_song` is saved again. Answers whether the measurement is still to come.
    bool _measure_track(const SongPtr& song, int deck_num, quint64 load, bool save_song);
    void _on_track_measured(quint64 token, const TrackMeasurement& measurement);
    // The deck panel's tempo and key labels from the song, and the "[META] Deck" line.
    void _show_deck_tempo_and_key(int deck_num, const SongPtr& song);
    // At close: lets a measurement whose song is still to be saved finish, cancels the rest.
    void _finish_track_measurements();

    // --- deck tick and transport (src/transport/mainwindow_transport.cpp) ---
    void _update();
    double _get_effective_duration(int deck_num);
    void _manual_play(int deck_num);
    void _cue(int deck_num);
    void _stop_deck(int deck_num);
    void _seek_deck(int deck_num, double seconds);
    void _seek_deck_to_ratio(int deck_num, double ratio);
    void _on_deck_pitch_changed(int deck_num, double speed);
    void _switch_deck_control(int deck_num);
    void _force_yt_play(int deck_num);
    bool _ensure_deck_playing(int deck_num);

    // --- karaoke singer queue (src/karaoke/mainwindow_karaoke_queue.cpp) ---
    // The song the operator last picked in the video search or the local library; the list
    // that shows it sets `selected_song_source` ("youtube", "local") with it.
    SongPtr selected_song;
    void _connect_karaoke_queue();
    void _add_singer_with_song();
    // Queues a singer named in `singer_name` with `song` as the given source makes its entry;
    // false (nothing added) when the song cannot be taken from there.
    bool _karaoke_add_song(SongPtr song, const QString& source);
    void _change_karaoke_pitch(int delta);
    void _on_karaoke_item_selected(int row);
    void _apply_pitch_semitones(int deck_num, double tones);
    QString _format_pitch_label(double pitch) const;
    void _load_karaoke();
    void _load_karaoke_song_to_deck(int singer_index, int deck_num);
    void _move_singer_up();
    void _move_singer_down();
    void _delete_singer();
    void _on_karaoke_history_double_click(QListWidgetItem* item);
    void _resume_karaoke_queue_cache();
    // Fetches a video-site item into the media cache in the background; a finished fetch of a
    // queue entry writes back into the entry `singer_id`/`entry_id` names, if it is still queued.
    void _prepare_karaoke_entry(SongPtr item, const QString& singer_id = QString(),
                                const QString& entry_id = QString());

    // --- server messages (src/karaoke/mainwindow_server_messages.cpp) ---
    QPointer<ServerMessageChecker> _msg_checker;
    std::vector<ServerMessage> _msg_queue; // waiting for display, oldest first
    bool _msg_dialog_open = false;
    QTimer* _msg_timer = nullptr;
    void _init_server_messages();
    void _poll_server_messages();
    void _on_server_message(const ServerMessage& message);
    void _show_next_server_message();
    void _on_server_message_dialog_done();

    // --- keyboard control mode and the disc sounds (src/console/mainwindow_keyboard.cpp) ---
    bool keyboard_control = false;
    bool _kb_filter_installed = false;
    void _on_keyboard_toggled(bool on);
    void _keyboard_handle_key(int key);
    void _keyboard_focus_deck(int deck_num);
    void _on_vinyl_sound(int deck_num);

    // --- MIDI controller (src/console/mainwindow_midi.cpp) ---
    QPointer<MidiControllerBridge> midi;
    void _init_midi_controller();
    void _midi_play_deck(int deck_num);
    void _midi_cue_deck(int deck_num);
    void _midi_load_deck(int deck_num);
    void _midi_crossfader(int value);
    void _midi_volume_deck(int deck_num, int level);
    void _midi_pitch_deck(int deck_num, int value);
    void _midi_toggle_auto_dj();
    void _midi_next_playlist();
    // --- remote karaoke (src/karaoke/mainwindow_remote_karaoke.cpp) ---
    RemoteKaraokeStore* _remote_store = nullptr;
    RemoteKaraokeClient* _remote_client = nullptr;
    QSet<QString> _remote_seen_ids; // request ids turned into singers during this run
    QTimer* _remote_poll_timer = nullptr;
    // The tablet-link dialog of the running sign-in was opened (set before it opens, since the
    // sign-in result arrives inside its event loop).
    bool _remote_link_shown_for_login = false;
    void _init_remote_karaoke();
    void _restore_remote_session();
    void _update_remote_menu_state();
    void _remote_karaoke_login();
    void _on_remote_login_finished(bool ok, const QString& message);
    void _on_remote_session_ready(const QString& public_url);
    void _remote_karaoke_show_link();
    void _toggle_qr_on_screen(bool from_menu);
    void _remote_karaoke_logout();
    void _poll_remote_karaoke();
    void _on_remote_karaoke_items(const QList<RemoteQueueItem>& items);

    // --- Help menu (src/console/about_box.cpp, src/console/ytdlp_updater.cpp) ---
    void _show_about();
    void _update_ytdlp();
};

} // namespace morvelin
