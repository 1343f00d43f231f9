// The tempo and key of a loaded file: measured on a worker so the load never waits for the
// decode, then put into the song, the deck's labels, the log and the tempo cache on arrival.
#include "console/mainwindow.h"

#include "console/deck_widget.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "core/track_analysis_worker.h"
#include "transport/load_rules.h"

#include <QLabel>
#include <QSlider>

namespace morvelin {

namespace {

// A measurement that would still hold the close up after this long is cancelled.
constexpr int kCloseGraceMs = 3000;

// Whether the deck still holds the load a late measurement was asked for; a measurement that
// arrives after the deck was loaded again or cleared fills its song only.
bool deck_still_holds(MainWindow& w, int deck_num, quint64 load) {
    return w._deck_loads(deck_num).value() == load;
}

} // namespace

bool MainWindow::_measure_track(const SongPtr& song, int deck_num, quint64 load, bool save_song) {
    if (!song) return false;
    // A song already being measured (its tags were read then): this load waits for the same
    // measurement.
    for (auto& [token, request] : _track_measurements) {
        if (request.song != song) continue;
        if (deck_num > 0) request.decks.emplace_back(deck_num, load);
        request.save_song = request.save_song || save_song;
        return true;
    }

    const TrackMeasurementPlan plan = enrich_song_from_tags(song);
    if (plan.path.isEmpty()) return false;

    if (!measurement_decodes(plan.path, plan.with_key)) {
        const TrackMeasurement known = measure_track(plan.path, plan.with_key);
        report_measurement(known);
        apply_track_measurement(*song, plan, known);
        return false;
    }

    if (!track_analysis) {
        track_analysis = new TrackAnalysisWorker(this);
        connect(track_analysis, &TrackAnalysisWorker::measured, this,
                &MainWindow::_on_track_measured);
    }
    const quint64 token = ++_last_track_measurement;
    TrackMeasurementRequest& request = _track_measurements[token];
    request.song = song;
    request.plan = plan;
    if (deck_num > 0) request.decks.emplace_back(deck_num, load);
    request.save_song = save_song;
    track_analysis->request(plan.path, token, plan.with_key);
    return true;
}

void MainWindow::_on_track_measured(quint64 token, const TrackMeasurement& measurement) {
    crash_protect(this, "_on_track_measured", [&] {
        const auto it = _track_measurements.find(token);
        if (it == _track_measurements.end()) return;
        const TrackMeasurementRequest request = std::move(it->second);
        _track_measurements.erase(it);

        report_measurement(measurement);
        const bool changed = apply_track_measurement(*request.song, request.plan, measurement);
        if (changed && request.save_song && config) config->save_songs_in_background();
        for (const auto& [deck_num, load] : request.decks)
            if (deck_still_holds(*this, deck_num, load))
                _show_deck_tempo_and_key(deck_num, request.song);
    });
}

void MainWindow::_show_deck_tempo_and_key(int deck_num, const SongPtr& song) {
    if (!song) return;
    DeckWidget* panel = deck_panel(deck_num);
    const int pitch = panel && panel->pitch_slider ? panel->pitch_slider->value() : 0;
    const DeckSongTexts texts = deck_song_texts(*song, QString(), pitch);
    if (panel) {
        panel->_base_bpm = texts.base_bpm;
        set_plain_text(panel->key, texts.key);
        set_plain_text(panel->bpm, texts.bpm);
    }
    console_log(QStringLiteral("[META] Deck %1: BPM=%2 (base=%3) KEY=%4")
                    .arg(deck_num)
                    .arg(texts.bpm, whole_number_text(texts.base_bpm), texts.key));
}

void MainWindow::_finish_track_measurements() {
    if (!track_analysis) return;
    bool unsaved = false;
    for (const auto& [token, request] : _track_measurements)
        unsaved = unsaved || request.save_song;
    track_analysis->shutdown(unsaved ? kCloseGraceMs : 0);
    _track_measurements.clear();
}

} // namespace morvelin
