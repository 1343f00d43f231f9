#pragma once
// A seek an engine has been sent but may not have carried out yet. Right after a load both
// engines go on reading the old position (libvlc 0 until its input has started, mpv the start
// while the seek is queued), so the target is the position read until the engine's own reading
// gets within a second of it, or until a few seconds have passed (a seek that never lands).

#include <cmath>
#include <optional>

namespace morvelin {

class SeekLanding {
public:
    static constexpr double kLandedWithin = 1.0;
    static constexpr double kGiveUpAfter = 3.0;

    void start(double target, double now) {
        _target = target;
        _since = now;
        _sent_again = false;
    }
    void clear() { _target.reset(); }
    bool active() const { return _target.has_value(); }
    double target() const { return _target.value_or(0.0); }

    // The position to read, given the engine's own reading at `now`.
    std::optional<double> read(const std::optional<double>& engine, double now) {
        if (_target && (_landed(engine) || now - _since > kGiveUpAfter)) _target.reset();
        return _target ? _target : engine;
    }

    // True once, when a seek that has not landed `after` seconds from its start is to be sent
    // again; the wait for it starts over then.
    bool send_again(const std::optional<double>& engine, double now, double after) {
        if (!_target || _sent_again || _landed(engine) || now - _since <= after) return false;
        _sent_again = true;
        _since = now;
        return true;
    }

private:
    bool _landed(const std::optional<double>& engine) const {
        return engine && std::fabs(*engine - *_target) < kLandedWithin;
    }

    std::optional<double> _target;
    double _since = 0.0;
    bool _sent_again = false;
};

} // namespace morvelin
