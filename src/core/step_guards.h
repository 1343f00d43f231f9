#pragma once
// Run counters and the guards that tie a delayed step to the run it was scheduled in: a deck's
// load, a mode's run (Auto DJ, a crossfade, AUTO MIX), the screen deck. A step whose run has
// ended since does nothing when it falls due.

#include <QObject>
#include <QtGlobal>
#include <functional>
#include <vector>

namespace morvelin {

// One condition of a delayed step, asked when the step falls due.
using StepGuard = std::function<bool()>;
using StepGuards = std::vector<StepGuard>;

// Counts the runs of one thing: every start or end of a run moves it on, and what was scheduled
// under an earlier value no longer acts.
class RunCounter {
public:
    quint64 value() const { return _value; }
    // Ends the current run, starts the next and answers its value.
    quint64 next() { return ++_value; }
    // Holds while no run started since it was made. The counter must outlive the guard, so keep
    // both in the object that is the step's context.
    StepGuard unchanged() const;

private:
    quint64 _value = 0;
};

// Holds while `read` answers what it answers now (for counters that others keep, such as a
// screen-change count).
StepGuard while_unchanged(std::function<quint64()> read);

// True when every guard holds (an empty guard holds).
bool all_hold(const StepGuards& guards);

// Runs `step` `ms` from now through the scheduler seam, on `context`, when every guard still
// holds then; nothing runs once `context` is gone.
void schedule_guarded(int ms, QObject* context, StepGuards guards, std::function<void()> step);

} // namespace morvelin
