#pragma once
// Services of the console window that its panels reach by walking up their parents, so a panel
// never needs the window's own class.

#include <QObject>

namespace morvelin {

// Applies an audio-filter state (0 OFF, 1 MED, 2 HI) to both decks at once.
class AudioFilterRelay {
public:
    virtual ~AudioFilterRelay() = default;
    virtual void _on_audio_filter_changed(int state) = 0;
};

class DualScreenManager;
class MixerWidget;

// The screens of the console window, where the FX Zone puts its effect videos and the camera.
class FxScreenHost {
public:
    virtual ~FxScreenHost() = default;
    virtual DualScreenManager* fx_dual_screen() = 0;
    virtual MixerWidget* fx_mixer() = 0;
    // Makes the FX Zone's camera and effect-video overlays anew on their hosts.
    virtual void _setup_super_dj_camera() = 0;
};

// The first object from `start` up through its parents (at most `max_steps` of them) that
// offers `Service`; nullptr when none does.
template <typename Service> Service* find_window_service(QObject* start, int max_steps = 20) {
    QObject* current = start;
    for (int step = 0; current && step <= max_steps; ++step) {
        if (auto* service = dynamic_cast<Service*>(current)) return service;
        current = current->parent();
    }
    return nullptr;
}

} // namespace morvelin
