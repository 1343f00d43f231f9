/*
 * Ties a delayed step to the state it was scheduled under: a guard keeps the counter value read
 * when it was made and compares it with the current one when the step falls due.
 */
#include "core/step_guards.h"

#include "core/scheduler.h"

namespace morvelin {

StepGuard RunCounter::unchanged() const {
    return [this, at = _value] { return _value == at; };
}

StepGuard while_unchanged(std::function<quint64()> read) {
    // An empty reader gives an empty guard, which all_hold counts as holding.
    if (!read) return {};
    const quint64 at = read();
    return [read = std::move(read), at] { return read() == at; };
}

bool all_hold(const StepGuards& guards) {
    for (const StepGuard& guard : guards)
        if (guard && !guard()) return false;
    return true;
}

void schedule_guarded(int ms, QObject* context, StepGuards guards, std::function<void()> step) {
    schedule(ms, context, [guards = std::move(guards), step = std::move(step)] {
        if (all_hold(guards)) step();
    });
}

} // namespace morvelin
