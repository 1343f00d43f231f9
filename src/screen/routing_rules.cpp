/*
 * Turns the crossfader position, deck numbers and a few flags into plans and values that the
 * caller carries out. The deck rules share one split of the crossfader into a left side, a middle
 * and a right side, and differ in which deck they fall back to in the middle. The media kind and
 * background rules also look at the disk, and PreviewRefreshThrottle alone keeps state between
 * calls. The larger plans are built from the small deck rules, so a change to mixer_visible_deck
 * also reaches the visible layer, PREVIEW off and the skin restore.
 */
#include "screen/routing_rules.h"

#include <QFileInfo>
#include <cstdlib>

namespace morvelin {

// Applying it twice changes nothing, so a rule can normalise its input without knowing whether the
// caller already did.
int normalise_deck(int deck) {
    return deck == 2 ? 2 : 1;
}

int other_deck(int deck) {
    return normalise_deck(deck) == 2 ? 1 : 2;
}

int crossfader_value(std::optional<int> slider_value) {
    return slider_value.value_or(0);
}

bool crossfader_centred(int crossfader) {
    // The strict comparison complements the inclusive ones in the side rules: 29 is still centred,
    // while 30 and -30 already belong to a side.
    return std::abs(crossfader) < kScreenSideThreshold;
}

int mixer_visible_deck(int crossfader, int last_play_deck) {
    if (crossfader <= -kScreenSideThreshold) return 1;
    if (crossfader >= kScreenSideThreshold) return 2;
    return normalise_deck(last_play_deck);
}

// On either side this is the opposite of mixer_visible_deck: at -45 the audience sees deck 1 and
// the preview shows deck 2. In the middle the two can agree, because one follows the last PLAY and
// the other the control deck.
int mixer_preview_target_deck(int crossfader, int control_deck) {
    if (crossfader <= -kScreenSideThreshold) return 2;
    if (crossfader >= kScreenSideThreshold) return 1;
    return other_deck(control_deck);
}

int preview_on_air_deck(int crossfader, int control_deck) {
    if (crossfader <= -kScreenSideThreshold) return 1;
    if (crossfader >= kScreenSideThreshold) return 2;
    return normalise_deck(control_deck);
}

bool crossfader_protects_screen(int deck, int crossfader, int last_play_deck) {
    // At -30 deck 2 is protected because deck 1 is visible. At 0 with deck 2 played last, deck 2
    // is not protected but deck 1 is.
    return normalise_deck(deck) != mixer_visible_deck(crossfader, last_play_deck);
}

LastPlayMark mark_last_play_deck(int deck, bool refresh_screens, int crossfader, bool auto_dj) {
    LastPlayMark mark;
    mark.last_play_deck = normalise_deck(deck);
    // The deck is recorded above even when no cut follows. AutoDJ cuts at any crossfader position,
    // so a PLAY on deck 1 at +40 still takes the screens when it is on.
    if (refresh_screens && (crossfader_centred(crossfader) || auto_dj)) {
        mark.cut_screens = true;
        mark.log_line = QStringLiteral("[XF] Last play → Deck %1 (video follows, XF center/AutoDJ)")
                            .arg(mark.last_play_deck);
    }
    return mark;
}

std::optional<VisibleLayerPlan> plan_visible_layer(bool preview_mode, int crossfader,
                                                   int last_play_deck, bool force) {
    if (preview_mode) return std::nullopt;
    return VisibleLayerPlan{mixer_visible_deck(crossfader, last_play_deck), force};
}

ScreenFollow screen_follow_after_crossfade(bool preview_mode) {
    return preview_mode ? ScreenFollow::PreviewRefreshForced : ScreenFollow::VisibleLayerForced;
}

namespace {

bool has_extension(const QString& lower_suffix, std::initializer_list<const char*> list) {
    for (const char* ext : list)
        if (lower_suffix == QLatin1String(ext)) return true;
    return false;
}

// A ".cdg" or ".CDG" file beside the path, under the path's own name without its extension.
bool has_cdg_beside(const QString& path, const QString& suffix) {
    // The extra 1 removes the dot: "song.mp3" has 8 characters and a suffix of 3, so the first 4
    // remain. Without a suffix there is no dot to remove.
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    // Both spellings are tried because a case-sensitive file system treats them as different
    // files.
    return QFileInfo(stem + QStringLiteral(".cdg")).isFile() ||
           QFileInfo(stem + QStringLiteral(".CDG")).isFile();
}

} // namespace

MediaKind deck_media_kind(const std::optional<MediaKind>& state_kind,
                          const std::optional<QString>& state_song,
                          const std::optional<QString>& song_path) {
    // A recorded kind outside these three, "unknown" included, is not returned but leads to a
    // fresh guess from the path.
    if (state_kind && (*state_kind == media_kind::audio || *state_kind == media_kind::video ||
                       *state_kind == media_kind::cdg))
        return *state_kind;
    QString path;
    // An empty song in the record counts as absent, so the deck's own song path still gets its
    // turn.
    if (state_song && !state_song->isEmpty())
        path = *state_song;
    else if (song_path)
        path = *song_path;
    if (path.isEmpty()) return media_kind::unknown;
    const QString lower = path.toLower();
    // Links are settled before the extension is read, so one ending in ".mp3" is still "video" and
    // no disk lookup is made for it.
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")))
        return media_kind::video;
    const QString suffix = QFileInfo(path).suffix();
    const QString lower_suffix = suffix.toLower();
    if (has_extension(lower_suffix,
                      {"mp4", "webm", "mkv", "avi", "mov", "mpg", "mpeg", "ogv", "m4v"}))
        return media_kind::video;
    // Looked up after the video extensions have returned, so a ".cdg" file beside an ".mp4" has no
    // effect. A path that is itself an existing "song.cdg" finds itself here and gives "cdg".
    const bool cdg = has_cdg_beside(path, suffix);
    if (has_extension(lower_suffix, {"mp3", "wav", "flac", "m4a", "aac", "ogg", "wma", "opus"}))
        return cdg ? media_kind::cdg : media_kind::audio;
    return cdg ? media_kind::cdg : media_kind::video;
}

bool wants_audio_background(const MediaKind& kind) {
    return kind == media_kind::audio;
}

QString screen_mode_log_line(int deck, const MediaKind& kind, bool wanted) {
    // The second call fills %2 and %3 in one pass, so a percent sequence inside the kind would not
    // be taken for a placeholder.
    return QStringLiteral("[SCREEN MODE] deck=%1 kind=%2 bg=%3")
        .arg(deck)
        .arg(kind, wanted ? QStringLiteral("True") : QStringLiteral("False"));
}

// A panel that reports not playing does not settle the matter, since the player is still asked. A
// player without a reading counts as not playing.
bool preview_deck_playing(std::optional<bool> panel_playing, std::optional<bool> player_paused) {
    if (panel_playing.value_or(false)) return true;
    return player_paused.has_value() && !*player_paused;
}

PreviewToggle toggle_preview(bool checked, int crossfader, int control_deck, int last_play_deck,
                             int screen_deck) {
    PreviewToggle result;
    result.preview_mode = checked;
    result.last_play_deck = normalise_deck(last_play_deck);
    if (checked) {
        result.override_on = true;
        result.refresh_forced = true;
        result.status =
            QStringLiteral("PREVIEW ON — mixer shows opposite deck (synced with that deck)");
        return result;
    }
    // The deck PREVIEW was showing is worked out again from the current crossfader and control
    // deck, not remembered from when PREVIEW was switched on.
    const int stopped = mixer_preview_target_deck(crossfader, control_deck);
    result.stop_deck = stopped;
    // This must come before the restore deck is chosen. With the crossfader at 0, control deck 1,
    // last play 2 and screen deck 1, deck 2 is stopped, the last play becomes 1 and the mixer
    // returns to deck 1 instead of the stopped deck.
    if (result.last_play_deck == stopped) result.last_play_deck = normalise_deck(screen_deck);
    result.override_on = false;
    result.status = QStringLiteral("PREVIEW OFF — mixer follows on-air deck");
    result.restore_deck = mixer_visible_deck(crossfader, result.last_play_deck);
    return result;
}

// At crossfader 0 with control deck 1, a playing target gives deck 2 with its twin following;
// otherwise the mixer shows deck 1 without following.
PreviewRefreshPlan plan_preview_refresh(int crossfader, int control_deck, bool target_playing) {
    if (target_playing) return {mixer_preview_target_deck(crossfader, control_deck), true};
    return {preview_on_air_deck(crossfader, control_deck), false};
}

bool PreviewRefreshThrottle::admit(int target_deck, bool playing, double now, bool force) {
    const std::pair<int, bool> state{normalise_deck(target_deck), playing};
    // An empty last state equals no state, so the first call and the first after reset() pass.
    // After a refresh at 10.0, the same state is refused at 10.3 and let through at 10.5. A
    // refused call leaves the stored time alone, so frequent calls cannot postpone the next
    // refresh forever.
    if (!force && _last_state == state && _last_time && now - *_last_time < kPreviewRefreshInterval)
        return false;
    // Forced refreshes are remembered too, so they restart the interval for the unforced ones that
    // follow.
    _last_time = now;
    _last_state = state;
    return true;
}

void PreviewRefreshThrottle::reset() {
    _last_time.reset();
    _last_state.reset();
}

ScreenButtonLook screen_button_look(bool output_visible) {
    return {output_visible, output_visible ? QStringLiteral("HIDE") : QStringLiteral("SCREEN")};
}

BackgroundChoice choose_background(const QString& path, const QString& default_image,
                                   const std::optional<MediaKind>& screen_deck_kind) {
    BackgroundChoice choice;
    // The default is recognised by comparing the text of the path and needs no disk lookup.
    // Another spelling of the same file goes through the existence test instead.
    const bool is_default = !default_image.isEmpty() && path == default_image;
    if (is_default || (!path.isEmpty() && QFileInfo::exists(path))) {
        choice.apply = path;
        choice.save = true;
    } else if (path.isEmpty() && !default_image.isEmpty() && QFileInfo::exists(default_image)) {
        choice.apply = default_image;
    }
    // An absent kind compares unequal, so audio mode is then off.
    choice.audio_mode = screen_deck_kind == media_kind::audio;
    const QString name = path.isEmpty() ? QStringLiteral("Default") : QFileInfo(path).fileName();
    choice.status = QStringLiteral("Fondo actualizado: %1").arg(name);
    return choice;
}

SkinRestorePlan plan_skin_restore(bool preview_mode, int crossfader, int last_play_deck) {
    SkinRestorePlan plan;
    plan.preview_refresh_forced = preview_mode;
    // The deck is filled in for both modes; the flag tells the caller which part of the plan
    // applies.
    plan.deck = mixer_visible_deck(crossfader, last_play_deck);
    return plan;
}

} // namespace morvelin
