#pragma once
// DualScreenManager: owns the output window, the two deck players and their muted mixer twins,
// loads items onto the decks, layers both screens and keeps the twins in step with their decks.

#include "core/playback/player_backend.h"
#include "core/step_guards.h"
#include "screen/media_rules.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QFrame;
class QScreen;
class QTimer;
class QWidget;

namespace morvelin {

class AudioBackgroundOverlay;
class QRCodeOverlayWidget;
class ScreenWindow;

// What the manager knows of the item last loaded on one deck.
struct DeckState {
    // The path or link last loaded; kept when the deck is stopped or cleared.
    std::optional<QString> song;
    double duration = 0.0;
    // Absent until the first load.
    std::optional<MediaKind> media_kind;
};

// The deck panel's CUE and play state, as the twin re-sync reads them, and the panel update a
// reset makes (PLAY unchecked and reading "PLAY", not playing).
struct DeckPanelView {
    bool cue_active = false;
    double cue_point = 0.0;
    bool is_playing = false;
    std::function<void()> show_stopped;
};

class DualScreenManager : public QObject {
    Q_OBJECT
public:
    explicit DualScreenManager(QWidget* mixer_preview_widget = nullptr);
    ~DualScreenManager() override;
    DualScreenManager(const DualScreenManager&) = delete;
    DualScreenManager& operator=(const DualScreenManager&) = delete;

    // --- loading ---
    bool load_to_deck(int deck_num, const QString& filepath, bool autoplay = false,
                      double known_duration = 0.0, bool has_cdg = false, bool is_audio_only = false,
                      bool update_mixer = true);
    void set_audio_filter(int state);

    static bool _is_youtube_page(const QString& url);
    bool _mpv_hard_load(PlayerBackend* player, const QString& filepath, bool autoplay = false);
    void _strip_all_video_tracks(PlayerBackend* player);
    bool _load_cdg_pair(PlayerBackend* player, const QString& audio_path,
                        const std::optional<QString>& cdg_path, bool autoplay = false);
    bool _load_audio_with_background(PlayerBackend* player, const QString& filepath,
                                     bool autoplay = false);
    void _sync_mixer_with_deck(int deck_num, bool autoplay = false, bool update_visible = true);
    void _mixer_soft_clone(int deck_num, bool autoplay = false);

    // --- transport and volumes ---
    bool toggle_play_deck(int deck_num);
    void stop_deck(int deck_num);
    double get_deck_position(int deck_num);
    double get_deck_duration(int deck_num);
    bool is_deck_playing(int deck_num);
    // Whether the deck's engine still opens the item it was given last, holding its answers
    // till then (mpv); asks the engine nothing.
    bool deck_opening(int deck_num);
    void set_deck_volume(int deck_num, const QVariant& volume);
    void set_master_scale(const QVariant& scale);
    // The 50 ms twin sync.
    void _update_mixer_preview();
    // The twin re-sync of one deck after PLAY, STOP, CUE and seeks; the window hands in what its
    // deck panel shows.
    void _sync_deck_mixer_twin(int deck_num, const DeckPanelView& panel,
                               bool reset_to_cue_or_start = false,
                               std::optional<bool> force_pause = std::nullopt,
                               std::optional<double> force_pos = std::nullopt);

    // --- layering ---
    void set_background(const QString& image_path);
    void show_audio_background(bool visible = true);
    void set_camera_overlay_active(bool active, const QString& mode = QStringLiteral("FULL"));
    void set_qr_url(const QString& url);
    bool show_qr(bool on = true);
    bool is_qr_visible() const;
    void switch_to_deck(int deck_num, const QString& transition_type = QStringLiteral("cut"),
                        bool force_mixer = false);
    void _update_layering();
    void _update_mixer_layering(int deck_num, bool force = false);
    void _sync_mixer_to_deck(int deck_num, bool force_reload = false);
    std::optional<QString> _resolve_bg_path() const;
    void _raise_audio_bg();
    void _raise_camera_overlays();
    void _raise_top_overlays();
    void _cut_transition(int deck_num);
    // Sets or clears the freeze of unforced mixer relayering; setting it also ends the allow-cut
    // of an earlier idle start, so each new freeze holds.
    void _set_freeze_mixer_layer(bool on);
    // Counts every change of the screen deck or of the mixer preview's deck made by a cut, by the
    // visible-layer rule or by a load that takes the screens. A delayed re-lock, re-layer or
    // hand-over of a load acts only while it is unchanged, so a cut made meanwhile stands.
    quint64 screen_generation() const { return _screen_generation; }

    // --- output window ---
    void show();
    void hide();
    bool toggle();
    void _place_on_extended_screen();
    // The screens changed: once they have settled, the shown window is placed again.
    void _on_screens_changed();
    void _place_after_screen_change();
    QScreen* _pick_output_screen() const;
    void _schedule_video_resize();
    void _on_resize_settled();
    void _resize_video_widgets();
    void _force_fullscreen();

    // The deck player (1: A, anything else: B) and its twin.
    PlayerBackend* deck_player(int deck_num) const;
    PlayerBackend* twin_player(int deck_num) const;
    DeckState& deck_state(int deck_num);

    // --- fields ---
    std::unique_ptr<ScreenWindow> main_screen;
    QPointer<QWidget> mixer_preview_widget;
    QPointer<QFrame> video_widget_a;
    QPointer<QFrame> video_widget_b;
    QString win_id_a;
    QString win_id_b;
    QPointer<QFrame> mixer_widget_a;
    QPointer<QFrame> mixer_widget_b;
    QString win_id_mixer_a;
    QString win_id_mixer_b;
    QPointer<QRCodeOverlayWidget> qr_overlay;
    QPointer<AudioBackgroundOverlay> bg_overlay;
    QPointer<AudioBackgroundOverlay> mixer_bg_overlay;
    std::unique_ptr<PlayerBackend> player_a;
    std::unique_ptr<PlayerBackend> player_b;
    std::unique_ptr<PlayerBackend> player_mixer_a;
    std::unique_ptr<PlayerBackend> player_mixer_b;
    PlayerBackend* player_mixer = nullptr;
    int mixer_active_deck = 1;
    int active_deck = 1;
    bool _mixer_preview_override = false;
    // Written through _set_freeze_mixer_layer.
    bool _freeze_mixer_layer = false;
    bool _xf_mixer_allow_cut = false;
    bool _audio_bg_on = false;
    std::map<int, DeckState> deck_states;
    QString background_image;
    bool _camera_overlay_on = false;
    QString _camera_overlay_mode = QStringLiteral("OFF");
    QPointer<QTimer> _camera_stack_timer;
    std::map<int, double> _logical_vol{{1, 100.0}, {2, 100.0}};
    double master_scale = 1.0;
    double talk_scale = 1.0;
    bool is_visible = false;
    QTimer* resize_timer = nullptr;
    bool _ext_user_moved = false;

private:
    void _construct();
    void _make_players();
    void _make_twins();
    void _attach_background(PlayerBackend* player, const QString& picture, int attempt,
                            quint64 serial);
    // After attachment `attempt`: attaches again only when the picture did not take.
    void _check_background(PlayerBackend* player, const QString& picture, int attempt,
                           quint64 serial);
    void _add_cdg_track(PlayerBackend* player, const QString& cdg_path, bool autoplay,
                        quint64 serial);
    // Reads a length late, while the deck player still holds the load of `serial`.
    void _grab_dur(int deck_num, quint64 serial);
    void _relock(int screen_deck);
    // Holds while no screen change was counted since it was made.
    StepGuard _screens_unchanged() const;
    // Every load of an item onto a player counts here; a delayed step of that load acts only
    // while the player still holds it.
    quint64 _begin_player_load(PlayerBackend* player);
    bool _player_still_holds(PlayerBackend* player, quint64 serial) const;
    bool _is_our_player(PlayerBackend* player) const;

    // Counts the items loaded on each player. The deck's own load counter is the window's (see
    // MainWindow::_deck_loads); a deck player's serial moves on with every load of its deck.
    std::map<const PlayerBackend*, quint64> _player_load_serial;
    quint64 _screen_generation = 0;
    bool _resized_once = false;
    // Counts the screen changes, so that only the last of a burst places the window.
    quint64 _screens_changes = 0;
    void _watch_screens();
    void _watch_screen(QScreen* screen);

    friend class ScreenChangeScope;
};

// Counts one screen change of the manager when, at the end of its scope, the screen deck or the
// mixer preview's deck differs from what it was at its start. A cut that changes nothing is no
// change: the load's own follow-ups re-apply the deck they already show.
class ScreenChangeScope {
public:
    explicit ScreenChangeScope(DualScreenManager& manager)
        : _manager(manager), _screen(manager.active_deck), _mixer(manager.mixer_active_deck) {}
    ~ScreenChangeScope() {
        if (_manager.active_deck != _screen || _manager.mixer_active_deck != _mixer)
            ++_manager._screen_generation;
    }
    ScreenChangeScope(const ScreenChangeScope&) = delete;
    ScreenChangeScope& operator=(const ScreenChangeScope&) = delete;

private:
    DualScreenManager& _manager;
    int _screen;
    int _mixer;
};

} // namespace morvelin
