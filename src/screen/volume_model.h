#pragma once
// The volume model every deck volume goes through, and the rules by which a muted mixer twin
// follows its deck.

#include <QVariant>
#include <optional>

namespace morvelin {

// A logical deck volume: a number limited to 0-150; anything that is no number gives 100.
double logical_volume(const QVariant& value);

// The master factor: a number limited to 0.0-1.5; anything that is no number gives 1.0.
double master_scale_value(const QVariant& value);

// logical x master x talk, rounded half to even (62.5 gives 62) and limited to 0-150.
int physical_volume(double logical, double master_scale, double talk_scale);

// What one player reports for the twin follow; none where it gave no answer.
struct FollowReading {
    std::optional<bool> pause;
    std::optional<double> position;
    std::optional<double> speed;
    std::optional<double> volume;
};

// The writes one twin-sync pass makes to a twin.
struct FollowActions {
    std::optional<bool> set_pause;
    std::optional<double> seek_to;
    std::optional<double> set_speed;
    bool mute = false;
};

inline constexpr double kTwinPositionTolerance = 0.35;
inline constexpr double kTwinSpeedTolerance = 0.01;

// Pause follows when it differs; position when both are known and more than 0.35 s apart;
// speed (1.0 when unknown) when more than 0.01 apart; a twin volume other than 0 is muted.
FollowActions decide_twin_follow(const FollowReading& deck, const FollowReading& twin);

} // namespace morvelin
