// ctest-labels: engine gui
// Local loads through the console window on the real engines: a file with its panel texts and
// playback, a CD+G pair picked from either file, drops, a file gone before the finalisation, and a
// prepared stream link the player refuses.
#include "console/deck_widget.h"
#include "console/mainwindow.h"
#include "console/mini_waveform.h"
#include "console/mixer_widget.h"
#include "core/clock.h"
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "support/console_fixture.h"
#include "support/dual_screen_probe.h"
#include "support/media_fixtures.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Colour written into the CD+G graphics, looked for again in the mixer preview.
const QColor kGreen(0, 255, 0);

// A player that reports no position yet counts as not playing. The pause test is needed too, since
// a paused player can also stand past the given second.
bool playing_past(PlayerBackend* player, double seconds) {
    const auto pos = player->time_pos();
    return pos && *pos > seconds && !player->pause();
}

} // namespace

// Most cases share one console on vlc, whose decks are emptied between them. A case that has to
// break a player or needs the mpv backend opens a console of its own, so the shared one stays
// usable. Checks made right after _load_track cover what the load does at once, and those behind a
// wait cover its delayed steps and the players.
class TestMainWindowLoading : public QObject {
    Q_OBJECT

    QString _dir;
    QString _tone;  // tagged MP3
    QString _video; // plain MP4
    std::unique_ptr<MainWindow> _w;

    MainWindow& w() { return *_w; }

private Q_SLOTS:
    void initTestCase() {
        _dir = env().make_dir(QStringLiteral("media"));
        // The four tags are title, artist, tempo and key. The first case expects the artist and
        // the key back on the deck panel, and the 12 seconds as its length.
        _tone =
            sine_audio(_dir + "/tone.mp3", 12.0, 440, {"Tone Title", "Tone Artist", "120", "Am"});
        _video = solid_video(_dir + "/clip.mp4", 12.0, Qt::red);
        QVERIFY(!_tone.isEmpty() && !_video.isEmpty());
        QString error;
        _w = open_console(QStringLiteral("vlc"), &error);
        QVERIFY2(_w, qPrintable(error));
        // The deck tick would clear a deck whose short item ended; loads are what is tested here.
        _w->timer->stop();
    }

    void cleanupTestCase() { _w.reset(); }

    // Brings decks, crossfader, last played deck and Auto DJ to a neutral start, then waits
    // briefly so that what the clears set off is over. _crossfade_active is not reset here, so a
    // case that sets it has to clear it.
    void init() {
        for (int deck : {1, 2})
            w()._clear_deck_completely(deck);
        w().mixer->cross->setValue(0);
        w()._last_play_deck = 0;
        w().auto_dj = false;
        QTest::qWait(100);
    }

    void local_file_fills_the_panel_and_plays() {
        // Capturing starts before the load because the "[META]" line is printed while the load is
        // being completed.
        StdoutCapture out;
        w()._load_track(1, _tone, nullptr, true);
        // The tempo is measured on a worker; the "[META]" line comes with it.
        QTRY_VERIFY_WITH_TIMEOUT(w()._track_measurements.empty(), 15000);
        // Read only after the measurements are empty, or the line printed by the worker's result
        // could be missing.
        const QStringList lines = out.lines();

        const SongPtr song = w().deck_songs.value(1);
        QVERIFY(song);
        QCOMPARE(song->path, _tone);
        QCOMPARE(song->source, QStringLiteral("local"));
        QVERIFY(!song->has_cdg);
        DeckWidget* panel = w().deck_a;
        QCOMPARE(panel->current_song, song);
        // The panel shows the title in capitals while the song keeps it as it was read, so the
        // expected text is derived from the song.
        QCOMPARE(panel->title->text(), song->title.toUpper());
        QCOMPARE(panel->artist->text(), QStringLiteral("Tone Artist"));
        QCOMPARE(panel->key->text(), QStringLiteral("Am"));
        QVERIFY(panel->btn_play->isChecked());
        QCOMPARE(panel->btn_play->text(), QStringLiteral("PAUSE"));
        // The tag reader's length is on the strip before the player reports one.
        QVERIFY(qAbs(w().known_durations.value(1) - 12.0) < 0.5);
        // The waveform strip has its own duration, which has to agree with the one the window
        // knows.
        QVERIFY(qAbs(panel->wave->duration - 12.0) < 0.5);
        QCOMPARE(panel->time->text(), QStringLiteral("00:00"));
        // At position 0 the whole 12 seconds remain, hence -00:12.
        QCOMPARE(panel->remain->text(), QStringLiteral("-00:12"));

        // The song is saved once, the recent-file cache and the history have it once.
        const auto saved = w().config->songs();
        // Counts by path over all saved songs, so a second entry for the same file would be
        // noticed even if it were a different object.
        QCOMPARE(std::count_if(saved.begin(), saved.end(),
                               [&](const SongPtr& s) { return s->path == _tone; }),
                 1);
        QCOMPARE(w().config->file_cache.value(0), _tone);
        // The history is not emptied between cases. A count of exactly one holds because no case
        // before this one loads anything, so cases that record plays have to stay below it.
        QCOMPARE(w().config->dj_history.size(), size_t(1));
        QCOMPARE(w().last_played_song, song);
        // The first number is the tempo shown on the panel, the base is the song's own tempo,
        // rounded.
        QVERIFY(lines.contains(QStringLiteral("[META] Deck 1: BPM=%1 (base=%2) KEY=Am")
                                   .arg(panel->bpm->text(), QString::number(qRound(song->bpm)))));

        PlayerBackend* player = w().dual_screen->player_a.get();
        QTRY_VERIFY_WITH_TIMEOUT(playing_past(player, 0.3), 8000);
        QCOMPARE(w().dual_screen->deck_state(1).media_kind.value_or(QString()),
                 QStringLiteral("audio"));
        QCOMPARE(w()._last_play_deck, 1);
        QCOMPARE(w().dual_screen->active_deck, 1);
        // The crossfader levels replace the autoplay step's direct volume.
        QTRY_COMPARE_WITH_TIMEOUT(w().dual_screen->_logical_vol[1], 100.0, 2000);

        // A second load of the same file finds the saved song.
        w()._load_track(1, _tone, nullptr, false);
        // The pointers are compared: the second load has to find the same song object, not make an
        // equal one.
        QCOMPARE(w().deck_songs.value(1), song);
        // The second load asks for no autoplay, so a deck that was playing ends up stopped, first
        // on the button and then in the player.
        QVERIFY(!w().deck_a->btn_play->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(player->pause(), 5000);
    }

    // Deck 1 plays on the screens with the fader on its side, while deck 2 is loaded with
    // autoplay. Deck 2 has to start without taking over the screen, the external output or
    // control.
    void load_of_the_hidden_deck_stays_off_the_screens() {
        w()._load_track(1, _video, nullptr, true);
        QTRY_VERIFY_WITH_TIMEOUT(playing_past(w().dual_screen->player_a.get(), 0.2), 8000);
        // Puts the fader well on the side of deck 1, which is what makes deck 2 the hidden one.
        w().mixer->cross->setValue(-60);
        QTest::qWait(300);
        StdoutCapture out;
        w()._load_track(2, _tone, nullptr, true);
        // Both messages are expected from within the load call itself, so no wait is needed before
        // reading them.
        const QStringList lines = out.lines();
        QVERIFY(lines.contains(QStringLiteral(
            "[LOAD] Mixer/external protected by crossfader — Deck 2 loads in background only")));
        QVERIFY(lines.contains(QStringLiteral("[LOAD] Screen protected by crossfader — stay on "
                                              "Deck 1, loaded Deck 2 in background")));
        QTest::qWait(1700); // past every follow-up of the load
        QCOMPARE(w().dual_screen->active_deck, 1);
        QCOMPARE(w().current_deck, 1);
        // Kept off the screens does not mean held back: the hidden deck has to be playing on its
        // own.
        QVERIFY(playing_past(w().dual_screen->player_b.get(), 0.2));
        // Crossfader at -60: deck B is silent.
        QCOMPARE(w().dual_screen->_logical_vol[2], 40.0);
    }

    void play_on_the_other_deck_right_after_an_autoplay_load_stands() {
        w()._load_track(2, _video, nullptr, false);
        // The clip is 12 s long, so a duration above 11 shows that the player has opened it and
        // PLAY can act on it at once.
        QTRY_VERIFY_WITH_TIMEOUT(w().dual_screen->player_b->duration().value_or(0.0) > 11.0, 8000);
        w()._load_track(1, _video, nullptr, true);
        QCOMPARE(w()._last_play_deck, 1);
        // PLAY on deck 2 before the autoplay load's screen hand-overs (80 and 250 ms).
        w()._manual_play(2);
        // Checked once right away and again after the wait: the first pair shows that PLAY took
        // effect, the second that the delayed steps of the earlier load did not undo it.
        QCOMPARE(w()._last_play_deck, 2);
        QCOMPARE(w().dual_screen->active_deck, 2);
        QTest::qWait(1700); // past every follow-up of the load
        QCOMPARE(w()._last_play_deck, 2);
        QCOMPARE(w().dual_screen->active_deck, 2);
        QCOMPARE(w().dual_screen->mixer_active_deck, 2);
        // Only the hand-over of the screens is given up. The autoplay of deck 1 still goes ahead,
        // so both decks end up playing.
        QTRY_VERIFY_WITH_TIMEOUT(playing_past(w().dual_screen->player_a.get(), 0.2), 8000);
        QTRY_VERIFY_WITH_TIMEOUT(playing_past(w().dual_screen->player_b.get(), 0.2), 8000);
    }

    // The entry count and the last played song are taken after an ordinary load, and the karaoke
    // load that follows must leave both as they were.
    void karaoke_load_records_no_history() {
        w()._load_track(1, _tone, nullptr, false);
        const size_t entries = w().config->dj_history.size();
        const SongPtr last = w().last_played_song;
        auto song = Song::make("Sung", "Singer", _video);
        song->is_karaoke = true;
        w()._load_track(2, _video, song, false, true);
        QCOMPARE(w().deck_songs.value(2), song);
        // Without a graphics file a karaoke song is no CD+G pair.
        QVERIFY(!song->has_cdg);
        QVERIFY(!w().deck_b->title->text().contains(QStringLiteral("[CD+G]")));
        QCOMPARE(w().config->dj_history.size(), entries);
        QCOMPARE(w().last_played_song, last);
    }

    void load_during_an_auto_dj_crossfade_leaves_the_screens() {
        w()._load_track(1, _video, nullptr, true);
        QTRY_VERIFY_WITH_TIMEOUT(playing_past(w().dual_screen->player_a.get(), 0.2), 8000);
        QTest::qWait(300);
        // The two flags are set by hand to stand for a fade in progress. This comes after deck 1
        // is playing, so that its own load is not affected by them.
        w().auto_dj = true;
        w()._crossfade_active = true;
        // Deck 2 is the visible deck: outside a crossfade its load would take the control deck.
        w()._last_play_deck = 2;
        // Control has to be on deck 1 before the load, otherwise finding it there afterwards would
        // prove nothing.
        QCOMPARE(w().current_deck, 1);
        w()._load_track(2, _tone, nullptr, false);
        // Long enough for the delayed screen hand-overs of a load to have run.
        QTest::qWait(600);
        QCOMPARE(w().current_deck, 1);
        // Both flags are cleared here because init() resets auto_dj but not _crossfade_active.
        w().auto_dj = false;
        w()._crossfade_active = false;
    }

    // Whichever file of the pair is picked, the deck has to end up with the same song: the MP3 as
    // its path, marked as CD+G and karaoke.
    void cdg_pair_from_either_file_data() {
        QTest::addColumn<QString>("picked");
        QTest::newRow("the .cdg file") << QStringLiteral("song.cdg");
        QTest::newRow("the .mp3 file") << QStringLiteral("song.mp3");
    }
    void cdg_pair_from_either_file() {
        QFETCH(QString, picked);
        const QString dir = env().make_dir(QStringLiteral("karaoke"));
        const QString mp3 = dir + "/song.mp3";
        // The two rows use the same folder, so the files are made by the row that runs first and
        // found by the other.
        if (!QFileInfo::exists(mp3)) {
            QVERIFY(!sine_audio(mp3, 10.0).isEmpty());
            // A WAV of the same name lies beside the MP3. With both present the MP3 has to be
            // chosen, as the path check below expects.
            QVERIFY(!sine_audio(dir + "/song.wav", 10.0).isEmpty());
            QVERIFY(!write_cdg(dir + "/song.cdg", 10.0, kGreen).isEmpty());
        }
        StdoutCapture out;
        w()._load_track(1, dir + "/" + picked, nullptr, true);
        const QStringList lines = out.lines();
        // The message belongs to the .cdg pick only. Comparing the two truth values also fails if
        // it is printed for the .mp3 pick, where no audio file had to be looked up.
        QCOMPARE(lines.contains("[LOAD_TRACK] CD+G: Using audio file " + mp3),
                 picked.endsWith(".cdg"));
        const SongPtr song = w().deck_songs.value(1);
        QVERIFY(song);
        QCOMPARE(song->path, mp3);
        QVERIFY(song->has_cdg);
        QVERIFY(song->is_karaoke);
        QVERIFY(w().deck_a->title->text().endsWith(QStringLiteral(" [CD+G]")));
        QCOMPARE(w().dual_screen->deck_state(1).media_kind.value_or(QString()),
                 QStringLiteral("cdg"));
        // The lines were read straight after the load returned, so the graphics have to be ready
        // by then and not through a later step.
        QVERIFY(lines.contains(QStringLiteral("[MIXER] CDG ready Deck 1 (no re-sync)")));
        // The graphics reach the mixer preview.
        QTRY_VERIFY_WITH_TIMEOUT(
            near_color(shown_color(w().mixer->get_video_preview_widget()), kGreen), 10000);
    }

    void cdg_without_audio_changes_nothing() {
        // Deck 2 gets a song first, so that there is something a failed load could wrongly take
        // away.
        w()._load_track(2, _tone, nullptr, false);
        const SongPtr before = w().deck_songs.value(2);
        const QString dir = env().make_dir(QStringLiteral("lonely"));
        QVERIFY(!write_cdg(dir + "/alone.cdg", 3.0, kGreen).isEmpty());
        w()._load_track(2, dir + "/alone.cdg", nullptr, true);
        QCOMPARE(w().status->currentMessage(),
                 QStringLiteral("Error: CD+G file without matching audio"));
        // The error is found before the deck is touched, so the earlier song object is still there
        // although the load asked for autoplay.
        QCOMPARE(w().deck_songs.value(2), before);
    }

    // Only an existing file is accepted. A folder, a web link and a path that does not exist leave
    // the deck empty and stay out of the recent-file cache.
    void drops_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("loads");
        QTest::newRow("file") << "file" << true;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("link") << "link" << false;
        QTest::newRow("missing file") << "missing" << false;
    }
    void drops() {
        QFETCH(QString, kind);
        QFETCH(bool, loads);
        // Turns the row's keyword into the dropped text. Whatever is not file, folder or link
        // falls through to a path that is not there.
        const QString data = kind == "file"     ? _video
                             : kind == "folder" ? _dir
                             : kind == "link"   ? QStringLiteral("https://example.org/clip.mp4")
                                                : _dir + "/gone.mp4";
        // Earlier cases may have left the clip in this cache, which would let the file row pass
        // without the drop adding it.
        w().config->file_cache.clear();
        w()._handle_deck_drop(2, data);
        const SongPtr song = w().deck_songs.value(2);
        QCOMPARE(bool(song), loads);
        QCOMPARE(w().config->file_cache.contains(data), loads);
        // The rest describes a deck with a song, so the refused rows end here.
        if (!loads) return;
        QCOMPARE(song->path, _video);
        // A drop loads the file without starting it, on the button as well as in the player.
        QVERIFY(!w().deck_b->btn_play->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(w().dual_screen->get_deck_duration(2) - 12.0) < 0.5, 5000);
        QVERIFY(w().dual_screen->player_b->pause());
    }

    // The same missing file is offered at two points. A worker's result is refused early and costs
    // the deck nothing, while a finalisation that fails has already begun to replace the song and
    // leaves the deck empty.
    void file_gone_before_the_finalisation() {
        w()._load_track(1, _tone, nullptr, false);
        const SongPtr kept = w().deck_songs.value(1);
        const QString gone = _dir + "/gone.mp3";
        // The file is copied and removed again, so that the song refers to a path that was good
        // once and vanished before the load.
        QVERIFY(QFile::copy(_tone, gone));
        auto song = Song::make("Gone", "A", gone);
        QVERIFY(QFile::remove(gone));

        // A worker's file that vanished is refused; the deck keeps its song.
        w()._pending_deck_num = 1;
        StdoutCapture out;
        // Called directly in place of a worker's result, with the deck number passed as text.
        w()._on_yt_extracted_for_loadtrack(gone, QStringLiteral("1"), song);
        QCOMPARE(w().status->currentMessage(),
                 QStringLiteral("YouTube file not found after download"));
        QCOMPARE(w().deck_songs.value(1), kept);

        // The finalisation itself clears the deck.
        QVERIFY(!w()._finalize_load_track(1, gone, song, true, false, false, true, false));
        const QStringList lines = out.lines();
        // This line comes from the worker's path and the next two from the finalisation, which
        // shows that each call noticed the missing file by itself.
        QVERIFY(lines.contains("[YOUTUBE] Cache path missing: " + gone));
        QVERIFY(lines.contains("[LOAD ERROR] File does not exist: " + gone));
        QVERIFY(lines.contains(QStringLiteral("[LOAD FAIL] Limpiando Deck 1 después de error")));
        QVERIFY(!w().deck_songs.value(1));
        QCOMPARE(w().deck_a->title->text(), QStringLiteral("NO TRACK"));
        QVERIFY(!w().deck_a->current_song);
        // A length left behind would belong to a song that is no longer on the deck.
        QVERIFY(!w().known_durations.contains(1));
    }

    void failed_load_with_auto_dj_releases_the_load() {
        // These fields are set by hand to look like an Auto DJ load in progress on deck 2. Each
        // gets a value other than its resting one, so that a reset can be seen.
        w().auto_dj = true;
        w()._auto_dj_loading = true;
        w()._auto_dj_loading_deck = 2;
        w()._auto_dj_load_start_time = 5.0;
        w()._auto_dj_load_lock = true;
        auto song = Song::make("Gone", "A", _dir + "/never.mp3");
        // The empty path makes the finalisation fail. It has to report that and give the loading
        // state back, or Auto DJ would go on waiting for deck 2.
        QVERIFY(!w()._finalize_load_track(2, QString(), song, true, false, false, true, false));
        QVERIFY(!w()._auto_dj_loading);
        QVERIFY(!w()._auto_dj_loading_deck);
        QCOMPARE(w()._auto_dj_load_start_time, 0.0);
        // The lock is not part of what a failed finalisation releases. It stays set, so the case
        // takes it off itself at the end.
        QVERIFY(w()._auto_dj_load_lock);
        // An unset value reads as 0, which is not a deck number here, so it cannot pass for deck
        // 2.
        QCOMPARE(w()._failed_deck_num.value_or(0), 2);
        w().auto_dj = false;
        w()._auto_dj_load_lock = false;
    }

    // A prepared stream link that the player does not take must not look loaded afterwards: no
    // soft start may turn the cleared deck's PLAY on.
    void refused_prepared_link_is_no_success() {
        QString error;
        // Its player is shut down for good below, so this case uses a separate console and leaves
        // the shared one whole.
        auto other = open_console(QStringLiteral("vlc"), &error);
        QVERIFY2(other, qPrintable(error));
        other->timer->stop();
        // With its player terminated, deck 2 cannot take the link, which produces the refusal
        // without depending on the network.
        other->dual_screen->player_b->terminate();
        // A clock held still makes the link's age exactly 60 s, the number the log line is
        // compared with.
        ManualClock clock;
        clock.set_wall(wall_now());
        auto song =
            Song::make("Stream", "A", "https://www.youtube.com/watch?v=AAAAAAAAAAA", "youtube");
        song->direct_url = QStringLiteral("https://r1.googlevideo.com/videoplayback?id=1");
        song->_yt_prepared = true;
        song->_yt_ready_ts = clock.wall() - 60.0;
        StdoutCapture out;
        // The manual clock is in place only for the load call. It is taken out again before the
        // wait, and it must not stay installed once this function's local clock is gone.
        set_clock(&clock);
        other->_load_track(2, song->path, song, true);
        set_clock(nullptr);
        QTest::qWait(3000); // past both soft starts
        const QStringList lines = out.lines();
        // Shows that the load went down the prepared-link path, so the failure that follows is the
        // player's refusal and not a failed extraction.
        QVERIFY(lines.contains(
            QStringLiteral("[YOUTUBE] Using prepared stream age=60s deck=2 autoplay=True")));
        QVERIFY(lines.contains(QStringLiteral("[LOAD FAIL] Limpiando Deck 2 después de error")));
        QVERIFY(!other->deck_songs.value(2));
        // The load asked for autoplay, so a soft start that ignored the failure would have turned
        // this button on during the wait.
        QVERIFY(!other->deck_b->btn_play->isChecked());
        QVERIFY(!other->deck_b->is_playing);
        QCOMPARE(other->deck_b->title->text(), QStringLiteral("NO TRACK"));
    }

    void local_file_on_mpv_processes() {
        QString error;
        auto mpv = open_console(QStringLiteral("mpv"), &error);
        QVERIFY2(mpv, qPrintable(error));
        mpv->timer->stop();
        // Makes sure the console really took the mpv backend, since the checks that follow would
        // mean little on another one.
        QCOMPARE(mpv->dual_screen->player_a->backend(), QStringLiteral("mpv"));
        mpv->_load_track(1, _video, nullptr, true);
        QVERIFY(mpv->deck_songs.value(1));
        QTRY_VERIFY_WITH_TIMEOUT(playing_past(mpv->dual_screen->player_a.get(), 0.3), 8000);
        QCOMPARE(mpv->dual_screen->deck_state(1).media_kind.value_or(QString()),
                 QStringLiteral("video"));
        // The twin follows its deck, silent.
        PlayerBackend* twin = mpv->dual_screen->player_mixer_a.get();
        // Builds the failure text for the wait below: the state of the deck's player and of its
        // twin side by side, so that a timeout shows which of them stood still. A time of -1
        // stands for a player without a position.
        const auto readings = [&] {
            auto one = [](PlayerBackend* player) {
                return QStringLiteral("alive %1 idle %2 pause %3 raw time-pos %4 at %5")
                    .arg(player->alive())
                    .arg(player->get(QStringLiteral("idle-active")).toString(),
                         player->get(QStringLiteral("pause")).toString(),
                         player->get(QStringLiteral("time-pos")).toString())
                    .arg(player->time_pos().value_or(-1.0));
            };
            return QStringLiteral("deck: %1; twin: %2")
                .arg(one(mpv->dual_screen->player_a.get()), one(twin));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(twin->time_pos().value_or(0.0) > 0.2, qPrintable(readings()),
                                  5000);
        // The twin shows the same picture for the mixer. At any other volume the sound would be
        // heard twice.
        QCOMPARE(twin->volume(), 0.0);
        // Deck 2 runs on its own player, so a paused audio load there is checked while deck 1
        // still has its video.
        mpv->_load_track(2, _tone, nullptr, false);
        QTRY_VERIFY_WITH_TIMEOUT(mpv->dual_screen->player_b->duration().value_or(0.0) > 11.0, 5000);
        QVERIFY(mpv->dual_screen->player_b->pause());
        QCOMPARE(mpv->dual_screen->deck_state(2).media_kind.value_or(QString()),
                 QStringLiteral("audio"));
    }
};

MORVELIN_TEST_MAIN(TestMainWindowLoading)
#include "tst_mainwindow_loading.moc"
