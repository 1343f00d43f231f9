/*
 * Computes an automatic mix as pure functions of time: the deck pair is chosen first, the tempo
 * ratio comes from the two BPMs, and each frame is then derived from the elapsed seconds alone.
 * Since no frame depends on the one before, late or skipped ticks cannot make the levels drift.
 */
#include "transport/auto_mix_rules.h"

#include <algorithm>
#include <cmath>

namespace morvelin {

namespace {

// The length must be above zero; the frame code passes phase lengths that were normalised first.
double share(double elapsed, double length) {
    if (!std::isfinite(elapsed)) return 0.0;
    return std::clamp(elapsed / length, 0.0, 1.0);
}

// The crossfader `p` of the way toward the incoming deck's side, truncated to a whole number.
int crossfader_toward(int in_deck, double p) {
    // Truncation keeps the slider short of its end until the share is complete: 0.999 gives 99,
    // and only 1.0 gives 100. Deck 2 lies on the positive side.
    const int value = static_cast<int>(std::trunc(p * 100.0));
    return in_deck == 2 ? value : -value;
}

} // namespace

std::optional<AutoMixDecks> auto_mix_decks(bool deck1_playing, bool deck2_playing,
                                           std::optional<int> armed_loop_deck, int control_deck) {
    if (deck1_playing && !deck2_playing) return AutoMixDecks{1, 2};
    if (deck2_playing && !deck1_playing) return AutoMixDecks{2, 1};
    // The two flags are equal by now, so testing one tells both playing from neither.
    if (!deck1_playing) return std::nullopt;
    // Any number other than 2 counts as deck 1, so the pair always names two different decks.
    const int out = armed_loop_deck.value_or(control_deck) == 2 ? 2 : 1;
    return AutoMixDecks{out, out == 2 ? 1 : 2};
}

double auto_mix_deck_bpm(double song_bpm, double fallback) {
    return std::isfinite(song_bpm) && song_bpm > 40.0 ? song_bpm : fallback;
}

double auto_mix_ratio(double out_bpm, double in_bpm) {
    if (!std::isfinite(out_bpm) || !std::isfinite(in_bpm) || in_bpm <= 0.0) return 1.0;
    // 120 over 100 gives 1.2, while 180 over 60 would be 3.0 and is held at 2.0.
    return std::clamp(out_bpm / in_bpm, 0.5, 2.0);
}

AutoMixPhases AutoMixPhases::normalised() const {
    auto at_least = [](double length) {
        // Finiteness is tested first because std::max would hand a NaN length straight through.
        return std::isfinite(length) ? std::max(length, kAutoMixMinPhaseS) : kAutoMixMinPhaseS;
    };
    return {at_least(rise), at_least(meet), at_least(exit)};
}

QString auto_mix_phase_name(AutoMixPhase phase) {
    switch (phase) {
    case AutoMixPhase::Rise:
        return QStringLiteral("rise");
    case AutoMixPhase::Meet:
        return QStringLiteral("meet");
    case AutoMixPhase::Exit:
        return QStringLiteral("exit");
    case AutoMixPhase::Finish:
        break;
    }
    return QStringLiteral("finish");
}

AutoMixFrame auto_mix_frame(double t, const AutoMixDecks& decks, const AutoMixPhases& phases) {
    const AutoMixPhases p = phases.normalised();
    // Infinity also restarts at 0 here, so it gives the first frame and not the finish.
    if (!std::isfinite(t) || t < 0.0) t = 0.0;
    AutoMixFrame frame;
    frame.screen_deck = decks.in;
    // A boundary belongs to the earlier phase: with the default lengths, 2.0 s is still the rise,
    // with the incoming level at 100.
    if (t <= p.rise) {
        const double progress = share(t, p.rise);
        frame.phase = AutoMixPhase::Rise;
        frame.in_level = kAutoMixInStartLevel + (100.0 - kAutoMixInStartLevel) * progress;
        // With the default 2 s rise the screens change at 1.7 s.
        if (progress < kAutoMixScreenSwitchShare) frame.screen_deck = decks.out;
    } else if (t <= p.rise + p.meet) {
        frame.phase = AutoMixPhase::Meet;
        frame.in_level = 100.0;
    } else if (t <= p.total()) {
        // At 4.5 s with the defaults the exit is half done: the outgoing level is 75 and the
        // crossfader 50 or -50.
        const double progress = share(t - p.rise - p.meet, p.exit);
        frame.phase = AutoMixPhase::Exit;
        frame.in_level = 100.0;
        frame.out_level = 100.0 - (100.0 - kAutoMixOutEndLevel) * progress;
        frame.crossfader = crossfader_toward(decks.in, progress);
    } else {
        // The end values are set outright, so a mix whose last exit tick came early or was skipped
        // still lands on them.
        frame.phase = AutoMixPhase::Finish;
        frame.in_level = 100.0;
        frame.out_level = kAutoMixOutEndLevel;
        frame.crossfader = crossfader_toward(decks.in, 1.0);
    }
    return frame;
}

} // namespace morvelin
