/*
 * Turns loosely typed settings into bounded volume factors, multiplies them into one whole-number
 * player volume, and works out which writes bring a twin back in line with its deck. Both QVariant
 * readers go through one parser, so a value without a usable number takes the reader's own
 * default, while a number out of range is clamped. Nothing is kept between calls.
 */
#include "screen/volume_model.h"

#include "core/text_utils.h"

#include <algorithm>
#include <cmath>

namespace morvelin {

static std::optional<double> as_number(const QVariant& value) {
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    if (value.typeId() == QMetaType::QString) {
        // Qt reads "12abc" as no number already; an empty text is no number as well.
        if (value.toString().trimmed().isEmpty())
            return std::nullopt;
    }
    return number;
}

double logical_volume(const QVariant& value) {
    const auto number = as_number(value);
    // Zero is a number and stays 0, -5 gives 0 and 200 gives 150; the text "abc" gives 100.
    return number ? std::clamp(*number, 0.0, 150.0) : 100.0;
}

double master_scale_value(const QVariant& value) {
    const auto number = as_number(value);
    return number ? std::clamp(*number, 0.0, 1.5) : 1.0;
}

int physical_volume(double logical, double master_scale, double talk_scale) {
    const double product = finite_or(logical, 100.0) * finite_or(master_scale, 1.0) *
                           finite_or(talk_scale, 1.0);
    // The limit applies to the finished product, so 150 x 1.5 x 0.6 gives 135; limiting after the
    // master factor would give 90.
    return static_cast<int>(std::clamp(round_half_even(product), 0.0, 150.0));
}

FollowActions decide_twin_follow(const FollowReading& deck, const FollowReading& twin) {
    FollowActions actions;
    // An unknown deck state writes nothing, while an unknown twin state gets the deck's written to
    // it.
    if (deck.pause && twin.pause && *deck.pause != *twin.pause)
        actions.set_pause = *deck.pause;
    else if (deck.pause && !twin.pause)
        actions.set_pause = *deck.pause;
    if (deck.position && twin.position &&
        std::abs(*deck.position - *twin.position) > kTwinPositionTolerance)
        actions.seek_to = *deck.position;
    const double deck_speed = deck.speed.value_or(1.0);
    const double twin_speed = twin.speed.value_or(1.0);
    if (std::abs(deck_speed - twin_speed) > kTwinSpeedTolerance)
        actions.set_speed = deck_speed;
    // An unknown twin volume counts as 0, so no mute is asked for.
    actions.mute = twin.volume.value_or(0.0) != 0.0;
    return actions;
}

} // namespace morvelin
