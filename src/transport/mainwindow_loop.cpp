// The deck loop: START marks A on the control deck, PLAY marks B and arms the loop on that deck's
// player (its A-B loop with precise seeks, backed by an 80 ms software loop), PLAY again releases
// it with the points kept, STOP forgets it.
#include "console/mainwindow.h"

#include "console/super_dj_widget.h"
#include "core/clock.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "screen/dual_screen_support.h"
#include "transport/player_writes.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <cmath>
#include <exception>

namespace morvelin {

namespace {

// Call this inside a catch block only: elsewhere std::current_exception() is null and there is no
// failure to describe.
QString caught_text() {
    return describe_failure(std::current_exception()).text;
}

QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// Does nothing when the status bar is missing, so the loop code can report at any point without
// checking for it.
void show_status(MainWindow& w, const QString& text) {
    if (w.status) w.status->showMessage(text);
}

void show_loop_label(MainWindow& w, const QString& text) {
    if (w.super_dj && w.super_dj->sample_status) w.super_dj->sample_status->setText(text);
}

// setChecked() emits toggled() on a change but not clicked(), so setting the button from code does
// not act as a user's click.
void set_start_button(MainWindow& w, bool on) {
    if (w.super_dj && w.super_dj->btn_sample_rec) w.super_dj->btn_sample_rec->setChecked(on);
}

void set_play_button(MainWindow& w, bool on) {
    if (w.super_dj && w.super_dj->btn_sample_play) w.super_dj->btn_sample_play->setChecked(on);
}

// Label for a loop that is released but still has its points: a record whose length() is 4.0 reads
// "4.0s ready".
QString ready_label(const LoopRecord& record) {
    return fixed(record.length(), 1) + QStringLiteral("s ready");
}

} // namespace

// Returns the control deck, the path on it and its position. Every current_deck other than 2
// counts as deck 1, so callers get a valid deck number.
std::tuple<int, QString, double> MainWindow::_sample_active_deck_info() {
    const int deck = current_deck == 2 ? 2 : 1;
    QString path;
    if (dual_screen) {
        const auto it = dual_screen->deck_states.find(deck);
        if (it != dual_screen->deck_states.end() && it->second.song) path = *it->second.song;
    }
    // The screen's deck state is asked first; the console's own song list only fills in when that
    // gave no path.
    if (path.isEmpty())
        if (const SongPtr song = deck_songs.value(deck)) path = song->path;
    double position = _cached_pos.value(deck, 0.0);
    if (PlayerBackend* player = dual_screen ? dual_screen->deck_player(deck) : nullptr) {
        try {
            // A player that answers without a position gives 0.0, not the cached value. The cache
            // serves only when there is no player or the read throws.
            position = player->time_pos().value_or(0.0);
        } catch (...) {
            position = _cached_pos.value(deck, 0.0);
        }
    }
    return {deck, path, position};
}

// The button alone is not enough: a click has already checked it when _sample_play_toggle starts,
// before a record with both points exists.
bool MainWindow::_deck_loop_armed() const {
    return super_dj && super_dj->btn_sample_play && super_dj->btn_sample_play->isChecked() &&
           _sample_meta.has_value();
}

// Marks A at the control deck's position and drops the previous record, so the next PLAY has to
// supply a new B.
void MainWindow::_sample_rec() {
    crash_protect(this, "_sample_rec", [&] {
        const auto [deck, path, position] = _sample_active_deck_info();
        PlayerBackend* player = dual_screen ? dual_screen->deck_player(deck) : nullptr;
        // Refused only when the deck has neither a path nor a player. The button is set back
        // because the click has already checked it.
        if (path.isEmpty() && !player) {
            show_status(*this, QStringLiteral("LOOP: load a track on the deck first"));
            set_start_button(*this, false);
            return;
        }
        // The old loop goes first: its software check could otherwise pull the deck back to the
        // former A while the new loop is being marked.
        _deck_loop_clear_mpv(deck);
        set_play_button(*this, false);

        _sample_recording = true;
        _sample_point_a = position;
        // Remembers the deck of START, so that PLAY and STOP can still find it after the control
        // moves to the other deck.
        _sample_source_deck = deck;
        _sample_meta.reset();
        if (player) {
            try {
                player->set_ab_loop_a(position);
                // With B written as "no" the player holds a start but no end, so playback runs on
                // past A until PLAY supplies B.
                player->set_ab_loop_b(QStringLiteral("no"));
            } catch (...) {
                // Logging is enough here: A is already in _sample_point_a, and _deck_loop_apply
                // writes both points again when PLAY arms the loop.
                console_log(QStringLiteral("[LOOP] set A: ") + caught_text());
            }
        }

        set_start_button(*this, true);
        show_loop_label(*this, QStringLiteral("A@") + fixed(position, 1) + QStringLiteral("s"));
        show_status(*this, QString::fromUtf8("LOOP START A @ %1s (Deck %2) — PLAY sets B")
                               .arg(fixed(position, 2))
                               .arg(deck));
        console_log(QStringLiteral("[LOOP] START deck=%1 A=%2s").arg(deck).arg(fixed(position, 3)));
    });
}

// Handles both directions of the PLAY button. Unchecked releases the loop; checked first settles
// which record to use and then arms it. Each path that fails to arm unchecks the button again, so
// it does not show a loop that is not running.
void MainWindow::_sample_play_toggle() {
    crash_protect(this, "_sample_play_toggle", [&] {
        if (!super_dj || !super_dj->btn_sample_play) return;
        const int deck = loop_deck_of(_sample_source_deck, current_deck);
        // The button already carries its new state here, so unchecked means the user has just
        // switched the loop off. _sample_meta is left alone and the next PLAY can use it again.
        if (!super_dj->btn_sample_play->isChecked()) {
            _deck_loop_clear_mpv(deck);
            if (_sample_meta) show_loop_label(*this, ready_label(*_sample_meta));
            show_status(*this, QStringLiteral("LOOP paused (PLAY off)"));
            console_log(QString::fromUtf8("[LOOP] PLAY off — loop cleared, points kept"));
            return;
        }

        // Example: START at 10.0 and PLAY at 14.0 takes SetPointB and builds the record 10.0 to
        // 14.0. A later release and PLAY finds that record and takes Rearm, which goes straight to
        // arming.
        switch (loop_play_on_step(_sample_recording, _sample_point_a, _sample_meta)) {
        case LoopPlayOnStep::NeedsStart:
            show_status(*this, QStringLiteral("LOOP: press START first, then PLAY at the end"));
            set_play_button(*this, false);
            return;
        case LoopPlayOnStep::SetPointB: {
            // B comes from the loop deck itself: the control deck may have moved since START.
            double b = _cached_pos.value(deck, 0.0);
            if (PlayerBackend* player = dual_screen ? dual_screen->deck_player(deck) : nullptr) {
                try {
                    // Without an answer, b keeps the cached position. That is also why the catch
                    // below can stay empty: a throw leaves b as it was.
                    b = player->time_pos().value_or(b);
                } catch (...) {
                }
            }
            const double a = _sample_point_a.value_or(0.0);
            // An empty record means that A and B make no usable loop. _sample_recording and A are
            // untouched on that path, so the user can wait and press PLAY again for the same A.
            const std::optional<LoopRecord> record = loop_record_from(a, b, deck);
            if (!record) {
                show_status(*this, QString::fromUtf8("LOOP too short — wait longer after START"));
                set_play_button(*this, false);
                return;
            }
            // Stored before the arming below, so the points survive when the deck cannot be armed.
            _sample_meta = record;
            _sample_recording = false;
            set_start_button(*this, false);
            show_loop_label(*this, QStringLiteral("LOOP ") + fixed(record->length(), 1) +
                                       QStringLiteral("s"));
            console_log(
                QStringLiteral("[LOOP] PLAY sets B=%1 (A=%2, len=%3) deck=%4")
                    .arg(fixed(record->b, 3), fixed(record->a, 3), fixed(record->length(), 3))
                    .arg(record->deck));
            break;
        }
        case LoopPlayOnStep::Rearm:
            break;
        }

        // Needs a record: SetPointB has just stored one, and loop_play_on_step may answer Rearm
        // only when one exists. From here the record's own deck counts, not the control deck.
        const LoopRecord record = *_sample_meta;
        if (!_deck_loop_apply(record.deck, record.a, record.b)) {
            show_status(*this, QStringLiteral("LOOP: could not arm deck"));
            set_play_button(*this, false);
            return;
        }
        set_play_button(*this, true);
        show_loop_label(*this,
                        QString::fromUtf8("↻ ") + fixed(record.length(), 1) + QStringLiteral("s"));
        show_status(*this,
                    QString::fromUtf8("LOOP ON Deck %1: %2s → %3s (%4s)")
                        .arg(record.deck)
                        .arg(fixed(record.a, 2), fixed(record.b, 2), fixed(record.length(), 2)));
        console_log(QString::fromUtf8("[LOOP] ON deck=%1 %2→%3")
                        .arg(record.deck)
                        .arg(fixed(record.a, 3), fixed(record.b, 3)));
    });
}

// Arms the loop on one deck and returns whether that worked. Points refused by loop_can_arm or a
// missing player give false before anything is written to the player.
bool MainWindow::_deck_loop_apply(int deck_num, double pos_a, double pos_b) {
    try {
        PlayerBackend* player = dual_screen ? dual_screen->deck_player(deck_num) : nullptr;
        if (!loop_can_arm(pos_a, pos_b) || !player) return false;
        // Precise seeking makes the jump back land on A itself; a keyframe seek could land
        // noticeably before it.
        player->set(QStringLiteral("hr-seek"), QStringLiteral("yes"));
        player->set_ab_loop_a(pos_a);
        player->set_ab_loop_b(pos_b);
        // The deck is at or beyond B when PLAY is pressed, or anywhere on a rearm, and may be
        // paused. Seeking to A and unpausing starts the first pass at once.
        seek_noreply(player, pos_a);
        set_pause_noreply(player, false);
        // Must come before the scheduling below: it ends the pending steps of earlier runs, and
        // the new step has to belong to the new run.
        _loop_runs.next();
        _schedule_mode_step(
            deck_num, kLoopSoftStartMs, _loop_runs,
            [this, deck_num, pos_a, pos_b] { _start_software_loop(deck_num, pos_a, pos_b); });
        return true;
    } catch (...) {
        console_log(QStringLiteral("[LOOP] apply: ") + caught_text() + QLatin1Char('\n') +
                    capture_trace());
        return false;
    }
}

// Releases the loop but keeps the record, A and the source deck; position and pause state are not
// touched. The software loop is stopped whichever deck it runs on, while the player's points are
// cleared on deck_num only.
void MainWindow::_deck_loop_clear_mpv(int deck_num) {
    // A software-loop start still pending for the released loop must not run.
    _loop_runs.next();
    _stop_software_loop();
    try {
        if (PlayerBackend* player = dual_screen ? dual_screen->deck_player(deck_num) : nullptr) {
            player->set_ab_loop_a(QStringLiteral("no"));
            player->set_ab_loop_b(QStringLiteral("no"));
        }
    } catch (...) {
        console_log(QStringLiteral("[LOOP] clear mpv: ") + caught_text());
    }
}

void MainWindow::_sample_stop() {
    crash_protect(this, "_sample_stop", [&] {
        // Read before _sample_clear, which resets _sample_source_deck; afterwards only
        // current_deck would be left to name the deck in the message.
        const int deck = loop_deck_of(_sample_source_deck, current_deck);
        _sample_clear(true);
        show_status(*this, QStringLiteral("LOOP OFF (Deck %1)").arg(deck));
        console_log(QStringLiteral("[LOOP] STOP / OFF deck=%1").arg(deck));
    });
}

// Forgets the loop entirely, so PLAY needs a new START. With silent set, only the log line is left
// out; STOP uses that because it logs its own.
void MainWindow::_sample_clear(bool silent) {
    crash_protect(this, "_sample_clear", [&] {
        const int deck = loop_deck_of(_sample_source_deck, current_deck);
        _deck_loop_clear_mpv(deck);
        // The other deck is cleared too, since START may have moved from one deck to the other and
        // left points behind there.
        _deck_loop_clear_mpv(deck == 2 ? 1 : 2);
        _sample_recording = false;
        _sample_point_a.reset();
        _sample_meta.reset();
        _sample_source_deck.reset();
        set_play_button(*this, false);
        set_start_button(*this, false);
        show_loop_label(*this, QString::fromUtf8("—"));
        if (!silent) console_log(QStringLiteral("[SAMPLE] Cleared"));
    });
}

void MainWindow::_release_loop_for_new_item(int deck_num) {
    const int deck = deck_num == 2 ? 2 : 1;
    // Three ties are checked: a finished record, a START mark and a running software loop. An
    // empty optional equals no deck, so loading a deck without any tie leaves a loop on the other
    // deck running.
    const bool loop_deck = (_sample_meta && _sample_meta->deck == deck) ||
                           _sample_source_deck == deck || _loop_soft_deck == deck;
    if (!loop_deck) return;
    // mpv keeps A-B points across files, and the software loop would hold the new item at A.
    _deck_loop_clear_mpv(deck);
    if (super_dj && super_dj->btn_sample_play && super_dj->btn_sample_play->isChecked()) {
        set_play_button(*this, false);
        if (_sample_meta) show_loop_label(*this, ready_label(*_sample_meta));
    }
    console_log(
        QString::fromUtf8("[LOOP] Deck %1 changed item — loop released, points kept").arg(deck));
}

void MainWindow::_sample_stop_after_automix() {
    crash_protect(this, "_sample_stop_after_automix", [&] {
        // The record's deck comes first because the loop was armed there. The START mark and the
        // control deck decide only when there is no record.
        const int deck =
            _sample_meta ? _sample_meta->deck : loop_deck_of(_sample_source_deck, current_deck);
        _deck_loop_clear_mpv(deck);
        set_play_button(*this, false);
        if (_sample_meta) show_loop_label(*this, ready_label(*_sample_meta));
        show_status(*this, QStringLiteral("SAMPLE stopped (Auto Mix handoff)"));
        console_log(QString::fromUtf8("[SAMPLE] Auto Mix +3s → sample stopped"));
    });
}

// --- the software loop ---

void MainWindow::_start_software_loop(int deck_num, double pos_a, double pos_b) {
    crash_protect(this, "_start_software_loop", [&] {
        // Comes before the fields are filled, because it resets them. It also ends an earlier
        // timer, so two checks never run side by side.
        _stop_software_loop();
        const int deck = deck_num == 2 ? 2 : 1;
        _loop_soft_active = true;
        _loop_soft_deck = deck;
        _loop_soft_a = pos_a;
        _loop_soft_b = pos_b;
        // Taken at the start and tested on each check: once one of them no longer holds, the loop
        // ends by itself.
        _loop_soft_guards = _mode_step_guards(deck, _loop_runs);
        _loop_soft_seen = {};
        auto* check = new QTimer(this);
        check->setInterval(kLoopSoftCheckMs);
        connect(check, &QTimer::timeout, this, &MainWindow::_software_loop_check);
        check->start();
        _loop_soft_timer = check;
        console_log(QStringLiteral("[LOOP] Software backup Deck %1: %2->%3")
                        .arg(deck)
                        .arg(fixed(pos_a, 2), fixed(pos_b, 2)));
    });
}

void MainWindow::_stop_software_loop() {
    crash_protect(this, "_stop_software_loop", [&] {
        if (_loop_soft_timer) {
            _loop_soft_timer->stop();
            // _software_loop_check calls this from the timer's own timeout signal, where deleting
            // the timer directly would destroy the sender while it is still emitting.
            _loop_soft_timer->deleteLater();
        }
        _loop_soft_timer = nullptr;
        _loop_soft_active = false;
        _loop_soft_deck.reset();
        _loop_soft_a = -1.0;
        _loop_soft_b = -1.0;
    });
}

void MainWindow::_software_loop_check() {
    try {
        if (!_loop_soft_active || !_loop_soft_deck) return;
        // A deck that took another item is no longer looped.
        if (!all_hold(_loop_soft_guards)) {
            _stop_software_loop();
            return;
        }
        const int deck = *_loop_soft_deck;
        PlayerBackend* player = dual_screen ? dual_screen->deck_player(deck) : nullptr;
        // The loop stays active without a player; the next check looks the player up again.
        if (!player) return;
        const double now = monotonic_now();
        std::optional<double> position;
        // Reads _loop_soft_a when it runs, not when it is created. The time passed in becomes the
        // last jump, from which the minimum gap to the next one is measured.
        const auto jump = [this, deck, player](double at) {
            _loop_last_seek_t = at;
            seek_noreply(player, _loop_soft_a);
            set_pause_noreply(player, false);
            // The next check waits for a position read after the jump.
            _cached_pos[deck] = _loop_soft_a;
            _loop_soft_seen = {_loop_soft_a, at};
        };
        if (dual_screen::libvlc_handles(player)) {
            // libVLC ignores A-B points, so this is the loop there, and it renews its position
            // only every 250-500 ms: the in-process position is read here and carried on.
            const double speed = player->speed();
            const bool paused = player->pause();
            position = carry_position(_loop_soft_seen, player->time_pos(), now, speed, paused);
            // B falls between two checks: the jump is timed for B itself, so that every pass
            // is as long as the loop.
            const double left = position && speed > 0.0 ? (_loop_soft_b - *position) / speed : 0.0;
            // The window is one check interval plus 20 ms, so a check that comes slightly late
            // does not let B pass unplanned.
            if (!paused && left > 0.0 && left * 1000.0 < kLoopSoftCheckMs + 20 &&
                (!_loop_last_seek_t || now - *_loop_last_seek_t >= kLoopSoftJumpGap)) {
                // No other jump until this one has been made.
                _loop_last_seek_t = now + left;
                _schedule_mode_step(deck, int(std::lround(left * 1000.0)), _loop_runs,
                                    [this, jump] {
                                        // The loop may have been stopped since the scheduling;
                                        // _loop_soft_a would then be -1.0 and no longer a place to
                                        // seek to.
                                        if (_loop_soft_active) jump(monotonic_now());
                                    });
                return;
            }
        } else if (_cached_pos.contains(deck)) {
            // Uses the position the deck tick stored, without another question to the player. With
            // no entry the position stays empty, which is different from 0.0.
            position = _cached_pos.value(deck);
        }
        // Decides for the cached position and also for a libVLC deck that is already past B, where
        // no timed jump was planned.
        if (!soft_loop_jump_due(position, _loop_soft_b, now, _loop_last_seek_t)) return;
        jump(now);
    } catch (...) {
        // The timer keeps running after a failure, so the next check simply tries again.
        console_log(QStringLiteral("[LOOP] soft tick: ") + caught_text());
    }
}

} // namespace morvelin
