// The seams every deck's delayed steps and events go through: the deck's load counter, the
// scheduling of a step that belongs to a deck's load, and the deck event.
#include "console/mainwindow.h"

namespace morvelin {

RunCounter& MainWindow::_deck_loads(int deck_num) {
    return _deck_load_counters[deck_num == 2 ? 1 : 0];
}

void MainWindow::_schedule_deck_step(int deck_num, int ms, std::function<void()> step,
                                     StepGuards guards) {
    guards.insert(guards.begin(), _deck_loads(deck_num).unchanged());
    schedule_guarded(ms, this, std::move(guards), std::move(step));
}

void MainWindow::_raise_deck_event(DeckEventKind kind, int deck_num, SongPtr song,
                                   const QString& reason, bool from_extraction) {
    DeckEvent event;
    event.kind = kind;
    event.deck_num = deck_num;
    event.song = std::move(song);
    event.reason = reason;
    event.from_extraction = from_extraction;
    Q_EMIT deck_event(event);
}

} // namespace morvelin
