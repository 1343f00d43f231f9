#pragma once
// The decisions behind which deck the audience screen and the mixer preview show: the visible
// deck, the preview deck, PREVIEW and SCREEN, the media kind guess, the background choice and the
// restore after a skin change. The window reads the console, asks these rules and applies the
// answer to the screen manager.

#include "screen/media_rules.h"

#include <QString>
#include <optional>
#include <utility>

namespace morvelin {

// Beyond this crossfader distance from the centre (inclusive) the screens follow that side.
inline constexpr int kScreenSideThreshold = 30;
// The deck tick re-applies an unchanged preview at most this often.
inline constexpr double kPreviewRefreshInterval = 0.4;
// Delay before the camera and effect-video overlays are rebuilt after SCREEN.
inline constexpr int kScreenOverlayRebuildMs = 500;
// Delays of the AUTO MIX screen refresh and the hard refresh after a skin change.
inline constexpr int kSkinAutoMixRefreshMs = 50;
inline constexpr int kSkinHardRefreshMs = 200;

// 2 stays 2; any other value means deck 1 (an absent or 0 last-play deck counts as 1).
int normalise_deck(int deck);
int other_deck(int deck);

// The crossfader value the rules read; one that cannot be read counts as centred.
int crossfader_value(std::optional<int> slider_value);

// |v| < 30: the last PLAY takes the screens.
bool crossfader_centred(int crossfader);

// v <= -30: deck 1; v >= +30: deck 2; in between the deck that last got PLAY.
int mixer_visible_deck(int crossfader, int last_play_deck);

// What PREVIEW shows: v <= -30: deck 2; v >= +30: deck 1; in between the deck that is not the
// control deck.
int mixer_preview_target_deck(int crossfader, int control_deck);

// The deck on air when the preview deck does not play: v <= -30: deck 1; v >= +30: deck 2; in
// between the control deck.
int preview_on_air_deck(int crossfader, int control_deck);

// A load or control-deck switch of a deck that is not the visible deck must not take the screens.
bool crossfader_protects_screen(int deck, int crossfader, int last_play_deck);

// --- the last PLAY ---

struct LastPlayMark {
    int last_play_deck = 1;
    // Cut both screens to the deck with the mixer forced, then apply the visible layer forced.
    bool cut_screens = false;
    // The console line of the cut; empty without one.
    QString log_line;
};
LastPlayMark mark_last_play_deck(int deck, bool refresh_screens, int crossfader, bool auto_dj);

// --- the visible layer ---

struct VisibleLayerPlan {
    // Screen deck, output layer and mixer preview all go to this deck.
    int deck = 1;
    // The mixer preview is relayered with force.
    bool force_mixer = false;
};
// None in PREVIEW mode, where the mixer preview shows what the preview refresh chose.
std::optional<VisibleLayerPlan> plan_visible_layer(bool preview_mode, int crossfader,
                                                   int last_play_deck, bool force);

// What follows a crossfader move once the levels are applied.
enum class ScreenFollow { PreviewRefreshForced, VisibleLayerForced };
ScreenFollow screen_follow_after_crossfade(bool preview_mode);

// --- media kind and screen mode ---

// The kind the deck's record holds when it is "audio", "video" or "cdg"; otherwise a guess from
// the record's path, else the path of the deck's song: links and video extensions are "video",
// audio extensions are "cdg" beside a ".cdg"/".CDG" file of the same name and "audio" otherwise,
// any other extension "cdg" beside such a file and "video" otherwise; no path gives "unknown".
MediaKind deck_media_kind(const std::optional<MediaKind>& state_kind,
                          const std::optional<QString>& state_song,
                          const std::optional<QString>& song_path);

// Audio mode (the background picture instead of video) is wanted exactly for "audio".
bool wants_audio_background(const MediaKind& kind);
QString screen_mode_log_line(int deck, const MediaKind& kind, bool wanted);

// --- PREVIEW ---

// Whether the preview deck plays: its panel says so, or its player reads unpaused.
bool preview_deck_playing(std::optional<bool> panel_playing, std::optional<bool> player_paused);

struct PreviewToggle {
    bool preview_mode = false;
    // `_mixer_preview_override` afterwards.
    bool override_on = false;
    QString status;
    // On: the preview refresh runs forced.
    bool refresh_forced = false;
    // Off: this deck is stopped at its cue point (at 0 without CUE) in reset mode.
    std::optional<int> stop_deck;
    // Off: the mixer preview is relayered unforced to this deck and its twin follows.
    std::optional<int> restore_deck;
    // `_last_play_deck` afterwards. When PREVIEW off stops the last-play deck, the screen deck
    // becomes the last-play deck, so the next crossfader move does not put a stopped deck on air.
    int last_play_deck = 1;
};
PreviewToggle toggle_preview(bool checked, int crossfader, int control_deck, int last_play_deck,
                             int screen_deck);

struct PreviewRefreshPlan {
    int mixer_deck = 1;
    // A playing preview deck's twin is re-synced in follow mode; the on-air fallback is not.
    bool follow_twin = false;
};
PreviewRefreshPlan plan_preview_refresh(int crossfader, int control_deck, bool target_playing);

// Lets an unforced preview refresh through only when the preview deck or its playing state
// changed, or 0.4 s have passed since the last refresh. Times are monotonic seconds.
class PreviewRefreshThrottle {
public:
    // True when the refresh must run now; it is then remembered as the last one.
    bool admit(int target_deck, bool playing, double now, bool force = false);
    void reset();

private:
    std::optional<double> _last_time;
    std::optional<std::pair<int, bool>> _last_state;
};

// --- SCREEN ---

struct ScreenButtonLook {
    bool checked = false;
    QString text;
};
// "HIDE" while the output window is shown, "SCREEN" while it is hidden.
ScreenButtonLook screen_button_look(bool output_visible);

// --- background ---

struct BackgroundChoice {
    // The picture set on the screens; empty for none.
    QString apply;
    // Stored as the saved background.
    bool save = false;
    // Audio mode afterwards, from the screen deck's recorded kind.
    bool audio_mode = false;
    QString status;
};
// The default picture or an existing chosen file is applied and saved; "" (No BG) shows the
// default unsaved when it exists; anything else clears the picture unsaved.
BackgroundChoice choose_background(const QString& path, const QString& default_image,
                                   const std::optional<MediaKind>& screen_deck_kind);

// --- after a skin change ---

struct SkinRestorePlan {
    // PREVIEW mode: only a forced preview refresh.
    bool preview_refresh_forced = false;
    // Otherwise the AUTO MIX screen refresh and then the hard refresh, for the visible deck. The
    // hard refresh's last step shows this same deck in the mixer preview, so the preview and the
    // screen deck never name another deck than the output window.
    int deck = 1;
};
SkinRestorePlan plan_skin_restore(bool preview_mode, int crossfader, int last_play_deck);

} // namespace morvelin
