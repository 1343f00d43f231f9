// The one place where the deck loop and AUTO MIX tie their delayed steps to a deck's load and to
// a mode counter, so a step of an earlier load or of an ended mode does nothing.
#include "console/mainwindow.h"

#include "core/scheduler.h"

namespace morvelin {

MainWindow::DeckStepKey MainWindow::_deck_step_key(int deck_num,
                                                   const quint64& mode_counter) const {
    const int deck = deck_num == 2 ? 2 : 1;
    return {deck, _load_generation.value(deck), &mode_counter, mode_counter};
}

bool MainWindow::_deck_step_current(const DeckStepKey& key) const {
    return _load_generation.value(key.deck) == key.load && key.mode_counter &&
           *key.mode_counter == key.mode;
}

void MainWindow::_schedule_deck_step(int ms, int deck_num, const quint64& mode_counter,
                                     std::function<void()> step) {
    const DeckStepKey key = _deck_step_key(deck_num, mode_counter);
    schedule(ms, this, [this, key, step = std::move(step)] {
        if (_deck_step_current(key)) step();
    });
}

} // namespace morvelin
