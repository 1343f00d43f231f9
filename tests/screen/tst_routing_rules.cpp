// ctest-labels: unit
#include "screen/routing_rules.h"
#include "support/test_env.h"

#include <QDir>

using namespace morvelin;
using namespace morvelin::test;

namespace {
using OptString = std::optional<QString>;
using OptBool = std::optional<bool>;

// Screen deck column of the routing table: the output window is left as it is in PREVIEW mode.
constexpr int kUnchanged = 0;

// One byte is enough: the rules under test go by names and by whether a file is there, not by
// content.
bool touch(const QString& path) {
    return write_text(path, QByteArray("x"));
}
} // namespace

// QFETCH and the data columns carry values by their registered type, and std::optional has to be
// declared for that. The macro belongs at global scope, outside the namespace above.
Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(OptBool)

class TestRoutingRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What one console state routes to: the screen deck the visible-layer rule sets (outside
    // PREVIEW), the deck the mixer preview shows, and the PREVIEW deck.
    void routing_data() {
        // Decks are 1 for A and 2 for B, and a last PLAY of 0 means there was none. The crossfader
        // runs from -100, full A, to 100, full B.
        QTest::addColumn<int>("crossfader");
        QTest::addColumn<int>("last_play");
        QTest::addColumn<int>("control");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("previewed_playing");
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("mixer");
        QTest::addColumn<int>("preview_deck");

        // Outside PREVIEW the screen and the mixer preview show the visible deck.
        QTest::newRow("full A, last PLAY B") << -100 << 2 << 2 << false << false << 1 << 1 << 2;
        // Control is on A and the last PLAY on B, yet A is visible: past the limit neither of them
        // counts. The preview deck is then the one off air, here 2.
        QTest::newRow("-31, last PLAY B") << -31 << 2 << 1 << false << false << 1 << 1 << 2;
        // The limits belong to the sides: -30 and below is deck A, 30 and above is deck B, and -29
        // to 29 is the centre.
        QTest::newRow("-30 is already deck A") << -30 << 2 << 2 << false << false << 1 << 1 << 2;
        // In the centre two rules part: the visible deck follows the last PLAY, while the preview
        // deck is the one opposite the control deck. With control on A and the last PLAY on B both
        // come out as 2.
        QTest::newRow("-29 follows the last PLAY")
            << -29 << 2 << 1 << false << false << 2 << 2 << 2;
        QTest::newRow("centre, last PLAY A") << 0 << 1 << 2 << false << false << 1 << 1 << 1;
        QTest::newRow("centre, last PLAY B") << 0 << 2 << 1 << false << false << 2 << 2 << 2;
        // Without any PLAY the centre falls back to deck A.
        QTest::newRow("centre, no PLAY yet") << 0 << 0 << 2 << false << false << 1 << 1 << 1;
        QTest::newRow("+29 follows the last PLAY") << 29 << 1 << 2 << false << false << 1 << 1 << 1;
        QTest::newRow("+30 is already deck B") << 30 << 1 << 1 << false << false << 2 << 2 << 1;
        QTest::newRow("+31, last PLAY A") << 31 << 1 << 2 << false << false << 2 << 2 << 1;
        QTest::newRow("full B, last PLAY A") << 100 << 1 << 1 << false << false << 2 << 2 << 1;

        // PREVIEW: the mixer preview shows the preview deck while it plays, else the deck on air;
        // the output window is not the rule's to change.
        QTest::newRow("PREVIEW centre ctl A, B plays")
            << 0 << 1 << 1 << true << true << kUnchanged << 2 << 2;
        // The same state with B stopped: the mixer goes back to A. In PREVIEW the centre counts
        // the control deck as on air, so the last PLAY on B does not matter.
        QTest::newRow("PREVIEW centre ctl A, B stopped")
            << 0 << 2 << 1 << true << false << kUnchanged << 1 << 2;
        QTest::newRow("PREVIEW centre ctl B, A plays")
            << 0 << 2 << 2 << true << true << kUnchanged << 1 << 1;
        QTest::newRow("PREVIEW centre ctl B, A stopped")
            << 0 << 1 << 2 << true << false << kUnchanged << 2 << 1;
        // At +40 deck B is on air, so A is previewed although control is on A itself. The next row
        // moves control to B and must give the same.
        QTest::newRow("PREVIEW +40 ctl A, A plays")
            << 40 << 2 << 1 << true << true << kUnchanged << 1 << 1;
        QTest::newRow("PREVIEW +40 ctl B, A plays")
            << 40 << 2 << 2 << true << true << kUnchanged << 1 << 1;
        QTest::newRow("PREVIEW +40, A stopped")
            << 40 << 1 << 1 << true << false << kUnchanged << 2 << 1;
        // The limit is inclusive in PREVIEW as well: at -30 deck A is on air and B is previewed,
        // though control on B would give A in the centre.
        QTest::newRow("PREVIEW -30 ctl B, B plays")
            << -30 << 1 << 2 << true << true << kUnchanged << 2 << 2;
        QTest::newRow("PREVIEW -30, B stopped")
            << -30 << 2 << 2 << true << false << kUnchanged << 1 << 2;
        // One step further in and control decides again: B has it, so A is previewed.
        QTest::newRow("PREVIEW -29 ctl B, A plays")
            << -29 << 2 << 2 << true << true << kUnchanged << 1 << 1;
        QTest::newRow("PREVIEW -29 ctl B, A stopped")
            << -29 << 1 << 2 << true << false << kUnchanged << 2 << 1;
        QTest::newRow("PREVIEW +29 ctl A, B stopped")
            << 29 << 2 << 1 << true << false << kUnchanged << 1 << 2;
    }
    void routing() {
        QFETCH(int, crossfader);
        QFETCH(int, last_play);
        QFETCH(int, control);
        QFETCH(bool, preview);
        QFETCH(bool, previewed_playing);
        QFETCH(int, screen);
        QFETCH(int, mixer);
        QFETCH(int, preview_deck);

        // Checked in both modes, as the preview deck depends on the crossfader and the control
        // deck alone and not on whether PREVIEW is on.
        QCOMPARE(mixer_preview_target_deck(crossfader, control), preview_deck);
        const auto layer = plan_visible_layer(preview, crossfader, last_play, true);
        if (preview) {
            // No plan at all is how the rule says "leave the output window alone". The `screen`
            // column is therefore not compared in PREVIEW rows.
            QVERIFY(!layer.has_value());
            QCOMPARE(screen_follow_after_crossfade(preview), ScreenFollow::PreviewRefreshForced);
            const PreviewRefreshPlan plan =
                plan_preview_refresh(crossfader, control, previewed_playing);
            QCOMPARE(plan.mixer_deck, mixer);
            // The preview follows its twin exactly while the previewed deck plays. A stopped deck
            // gives nothing to follow, and the mixer then shows the deck on air.
            QCOMPARE(plan.follow_twin, previewed_playing);
        } else {
            QVERIFY(layer.has_value());
            QCOMPARE(screen_follow_after_crossfade(preview), ScreenFollow::VisibleLayerForced);
            QCOMPARE(layer->deck, screen);
            // One deck serves both the output window and the mixer preview, so outside PREVIEW the
            // two columns must agree.
            QCOMPARE(layer->deck, mixer);
            QVERIFY(layer->force_mixer);
            QCOMPARE(mixer_visible_deck(crossfader, last_play), screen);
            // A load or control switch takes the screens only for the visible deck.
            QVERIFY(!crossfader_protects_screen(screen, crossfader, last_play));
            // The other deck must be held back, or loading a song there would take the audience's
            // picture away from the deck on air.
            QVERIFY(crossfader_protects_screen(other_deck(screen), crossfader, last_play));
        }
    }

    void unforced_visible_layer() {
        // The last argument changes only whether the mixer preview is forced; the choice of deck
        // is the usual one, here the last PLAY in the centre.
        const auto layer = plan_visible_layer(false, 0, 2, false);
        QVERIFY(layer.has_value());
        QCOMPARE(layer->deck, 2);
        QVERIFY(!layer->force_mixer);
    }

    void unreadable_crossfader_counts_as_centred() {
        // A missing value becomes 0, the centre, and so leaves the choice to the last PLAY instead
        // of favouring a side. A value that is there passes through unchanged, sign included.
        QCOMPARE(crossfader_value(std::nullopt), 0);
        QCOMPARE(crossfader_value(-45), -45);
        QCOMPARE(mixer_visible_deck(crossfader_value(std::nullopt), 2), 2);
    }

    void mark_last_play_data() {
        QTest::addColumn<int>("deck");
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<int>("crossfader");
        QTest::addColumn<bool>("auto_dj");
        QTest::addColumn<int>("recorded");
        QTest::addColumn<bool>("cut");
        // The screens are cut when a refresh is asked for and the crossfader is centred, or when
        // Auto DJ runs. The deck is recorded in either case.
        QTest::newRow("centre cuts") << 2 << true << 0 << false << 2 << true;
        QTest::newRow("+29 still centred") << 2 << true << 29 << false << 2 << true;
        QTest::newRow("-29 still centred") << 1 << true << -29 << false << 1 << true;
        // Beyond the centre a PLAY only records its deck. The crossfader has already decided what
        // is visible, and a cut to deck A at +30 would go against it.
        QTest::newRow("+30 only records") << 1 << true << 30 << false << 1 << false;
        QTest::newRow("-30 only records") << 2 << true << -30 << false << 2 << false;
        QTest::newRow("+50 only records") << 1 << true << 50 << false << 1 << false;
        // Auto DJ lifts that limit: the same position as in the row above now cuts.
        QTest::newRow("+50 under Auto DJ cuts") << 1 << true << 50 << true << 1 << true;
        // The missing refresh outweighs both reasons to cut, a centred crossfader and a running
        // Auto DJ.
        QTest::newRow("without refresh never cuts") << 2 << false << 0 << true << 2 << false;
        // Anything that is not a known deck is recorded as 1, so the stored value can be used as a
        // deck number without a further check. Whether a cut follows is decided as usual: not at
        // 80 here, but in the centre for deck 7.
        QTest::newRow("0 means deck A") << 0 << true << 80 << false << 1 << false;
        QTest::newRow("unknown deck means A") << 7 << true << 0 << false << 1 << true;
    }
    void mark_last_play() {
        QFETCH(int, deck);
        QFETCH(bool, refresh);
        QFETCH(int, crossfader);
        QFETCH(bool, auto_dj);
        QFETCH(int, recorded);
        QFETCH(bool, cut);
        const LastPlayMark mark = mark_last_play_deck(deck, refresh, crossfader, auto_dj);
        QCOMPARE(mark.last_play_deck, recorded);
        QCOMPARE(mark.cut_screens, cut);
        // The line is empty exactly when there is no cut, so a caller can go by either of them.
        QCOMPARE(mark.log_line.isEmpty(), !cut);
    }

    void mark_last_play_log_line() {
        // The crossfader is centred and Auto DJ is off, and the text still names both: the line
        // does not tell which of the two reasons applied.
        QCOMPARE(mark_last_play_deck(2, true, 0, false).log_line,
                 QStringLiteral("[XF] Last play → Deck 2 (video follows, XF center/AutoDJ)"));
    }

    void preview_on() {
        // The arguments after the switch are crossfader, control deck, last PLAY and screen deck.
        // Turning PREVIEW on stops and restores nothing and leaves the last PLAY at 2 although the
        // screen shows 1; that is put right when PREVIEW goes off.
        const PreviewToggle on = toggle_preview(true, 0, 1, 2, 1);
        QVERIFY(on.preview_mode);
        QVERIFY(on.override_on);
        QVERIFY(on.refresh_forced);
        QVERIFY(!on.stop_deck.has_value());
        QVERIFY(!on.restore_deck.has_value());
        QCOMPARE(on.last_play_deck, 2);
        QCOMPARE(on.status,
                 QStringLiteral("PREVIEW ON — mixer shows opposite deck (synced with that deck)"));
    }

    void preview_off_data() {
        QTest::addColumn<int>("crossfader");
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("last_play");
        QTest::addColumn<int>("screen_deck");
        QTest::addColumn<int>("stopped");
        QTest::addColumn<int>("last_play_after");
        QTest::addColumn<int>("restored");
        // The previewed deck is the one that gets stopped: control on 1 in the centre previews 2.
        // The last PLAY points at that same deck, so it moves to the screen deck, 1.
        QTest::newRow("last PLAY on the previewed deck goes back to the screen deck")
            << 0 << 1 << 2 << 1 << 2 << 1 << 1;
        QTest::newRow("same on the other side") << 10 << 2 << 1 << 2 << 1 << 2 << 2;
        // Deck 1 is stopped while the last PLAY is on 2, which goes on playing, so the record
        // stays as it is.
        QTest::newRow("last PLAY elsewhere stays") << 0 << 2 << 2 << 2 << 1 << 2 << 2;
        // The crossfader settles which deck is stopped: at +40 it is deck 1, while control on 1
        // would have meant deck 2 in the centre.
        QTest::newRow("at +40 deck A is previewed") << 40 << 1 << 1 << 2 << 1 << 2 << 2;
        QTest::newRow("at -30 deck B is previewed") << -30 << 1 << 2 << 1 << 2 << 1 << 1;
        // The screen deck itself is stopped here. It is still the one restored, and the last PLAY
        // stays with it; the rule does not look for another deck.
        QTest::newRow("screen deck is the previewed one") << 0 << 1 << 2 << 2 << 2 << 2 << 2;
        // A last PLAY of 0 is read as deck 1 before the comparison. Deck 1 is the one stopped, so
        // the record moves on to the screen deck, 2.
        QTest::newRow("no PLAY yet counts as deck A") << 0 << 2 << 0 << 2 << 1 << 2 << 2;
    }
    void preview_off() {
        QFETCH(int, crossfader);
        QFETCH(int, control);
        QFETCH(int, last_play);
        QFETCH(int, screen_deck);
        QFETCH(int, stopped);
        QFETCH(int, last_play_after);
        QFETCH(int, restored);
        const PreviewToggle off =
            toggle_preview(false, crossfader, control, last_play, screen_deck);
        QVERIFY(!off.preview_mode);
        QVERIFY(!off.override_on);
        QVERIFY(!off.refresh_forced);
        // Compared as optionals, so a missing deck fails the check like a wrong one. In PREVIEW ON
        // the same two fields have to be empty.
        QCOMPARE(off.stop_deck, std::optional<int>(stopped));
        QCOMPARE(off.last_play_deck, last_play_after);
        QCOMPARE(off.restore_deck, std::optional<int>(restored));
        QCOMPARE(off.status, QStringLiteral("PREVIEW OFF — mixer follows on-air deck"));
    }

    // The operator previews deck B and plays it there (PLAY records deck B as the last PLAY
    // without a cut), then turns PREVIEW off, which stops deck B. A small crossfader move must
    // leave the audience on deck A, which still plays.
    void preview_off_keeps_a_stopped_deck_off_air() {
        int last_play = 1;
        const int screen_deck = 1;
        const int control = 1;
        QVERIFY(toggle_preview(true, 0, control, last_play, screen_deck).preview_mode);
        // Control on A in the centre: the deck the operator hears and sees in advance is B.
        QCOMPARE(mixer_preview_target_deck(0, control), 2);
        last_play = 2; // PLAY on deck B
        const PreviewToggle off = toggle_preview(false, 0, control, last_play, screen_deck);
        QCOMPARE(off.stop_deck, std::optional<int>(2));
        // Deck 2 was stopped and held the last PLAY, so the toggle hands back 1. The caller has to
        // store this value; its own copy still says 2.
        last_play = off.last_play_deck;
        // 12 is within the centre, so the last PLAY decides. Had it stayed at 2, this small move
        // would have put the stopped deck in front of the audience.
        const auto layer = plan_visible_layer(false, 12, last_play, true);
        QVERIFY(layer.has_value());
        QCOMPARE(layer->deck, 1);
        // Hard to one side the crossfader still decides alone.
        QCOMPARE(mixer_visible_deck(30, last_play), 2);
    }

    void preview_deck_playing_data() {
        QTest::addColumn<OptBool>("panel");
        QTest::addColumn<OptBool>("paused");
        QTest::addColumn<bool>("playing");
        // Either source is enough to count as playing. The panel says so here and the player's
        // pause does not overrule it.
        QTest::newRow("panel plays") << OptBool(true) << OptBool(true) << true;
        QTest::newRow("player unpaused") << OptBool(false) << OptBool(false) << true;
        QTest::newRow("both stopped") << OptBool(false) << OptBool(true) << false;
        // Without a panel the player alone decides; an answer of "not paused" means playing.
        QTest::newRow("no panel, player unpaused") << OptBool() << OptBool(false) << true;
        // An unknown pause state does not count as unpaused, so silence on both sides means
        // stopped.
        QTest::newRow("no answer at all") << OptBool() << OptBool() << false;
    }
    void preview_deck_playing() {
        QFETCH(OptBool, panel);
        QFETCH(OptBool, paused);
        QFETCH(bool, playing);
        // The qualified name is needed: the slot has the same name and would hide the function.
        QCOMPARE(morvelin::preview_deck_playing(panel, paused), playing);
    }

    void preview_refresh_throttle() {
        struct Step {
            const char* what;
            int deck;
            bool playing;
            double now;
            bool force;
            bool runs;
        };
        // One throttle goes through the steps in order, so each result depends on the rows before
        // it. A call with the same deck and playing state runs again 0.4 s after the last one that
        // ran. The forced call at 100.39 starts the count anew: 100.59 is too early and 100.79 is
        // not. A change of deck or playing state runs at once, even 0.01 s after the last refresh.
        const Step steps[] = {
            {"first refresh", 2, true, 100.0, false, true},
            {"same state 0.1 s later", 2, true, 100.1, false, false},
            {"same state 0.39 s later", 2, true, 100.39, false, false},
            {"forced", 2, true, 100.39, true, true},
            {"0.2 s after the forced one", 2, true, 100.59, false, false},
            {"0.4 s after the forced one", 2, true, 100.79, false, true},
            {"playing state changed", 2, false, 100.8, false, true},
            {"preview deck changed", 1, false, 100.85, false, true},
            {"same again", 1, false, 101.0, false, false},
            // A skipped call is not remembered: 0.45 s after the last refresh it runs.
            {"0.45 s after the last refresh", 1, false, 101.3, false, true},
        };
        PreviewRefreshThrottle throttle;
        for (const Step& step : steps)
            QVERIFY2(throttle.admit(step.deck, step.playing, step.now, step.force) == step.runs,
                     step.what);
        // A reset forgets the last refresh: the same state runs again only 0.01 s after the step
        // at 101.3, without being forced.
        throttle.reset();
        QVERIFY(throttle.admit(1, false, 101.31));
    }

    void deck_media_kind_data() {
        QTest::addColumn<OptString>("state_kind");
        QTest::addColumn<OptString>("state_song");
        QTest::addColumn<OptString>("song_path");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("kind");
        const OptString none;
        // A recorded kind is taken as it stands, even against the extension of a video file. The
        // files are looked at only when the record is missing or says "unknown".
        QTest::newRow("recorded kind wins")
            << OptString("audio") << OptString("clip.mp4") << none << QStringList() << "audio";
        QTest::newRow("recorded cdg") << OptString("cdg") << none << none << QStringList() << "cdg";
        // An audio file with a .cdg file of the same base name counts as cdg. The next row shows
        // that the extensions may be in capitals on either side.
        QTest::newRow("opus beside cdg") << OptString("unknown") << OptString("song.opus") << none
                                         << QStringList{"song.opus", "song.cdg"} << "cdg";
        QTest::newRow("mp3 beside CDG") << none << OptString("Track.MP3") << none
                                        << QStringList{"Track.MP3", "Track.CDG"} << "cdg";
        // The base name has to match letter for letter: for "Song.mp3" the file "song.cdg" is not
        // a companion, so the song stays plain audio.
        QTest::newRow("companion keeps the letter case")
            << none << OptString("Song.mp3") << none << QStringList{"Song.mp3", "song.cdg"}
            << "audio";
        QTest::newRow("plain audio")
            << none << OptString("song.flac") << none << QStringList{"song.flac"} << "audio";
        QTest::newRow("ogv is video")
            << none << OptString("song.ogv") << none << QStringList() << "video";
        // A known video extension settles the kind before any companion is looked for.
        QTest::newRow("video beside cdg stays video")
            << none << OptString("clip.MKV") << none << QStringList{"clip.cdg"} << "video";
        // A link is video whatever it ends in; the ".mp3" at its end does not make it audio. The
        // scheme is recognised in capitals too.
        QTest::newRow("link") << none << OptString("HTTPS://host/watch?v=1.mp3") << none
                              << QStringList() << "video";
        // An extension that is neither audio nor video still gets the companion check. Without a
        // companion, as two rows on, such a file is taken as video.
        QTest::newRow("other extension beside cdg")
            << none << OptString("song.kar") << none << QStringList{"song.cdg"} << "cdg";
        QTest::newRow("other extension alone")
            << none << OptString("song.kar") << none << QStringList() << "video";
        // An empty song in the record counts as none, so the separate song path steps in.
        QTest::newRow("song path when the record has none")
            << OptString("unknown") << OptString("") << OptString("tune.wav") << QStringList()
            << "audio";
        QTest::newRow("no song") << OptString("unknown") << none << none << QStringList()
                                 << "unknown";
    }
    void deck_media_kind() {
        QFETCH(OptString, state_kind);
        QFETCH(OptString, state_song);
        QFETCH(OptString, song_path);
        QFETCH(QStringList, files);
        QFETCH(QString, kind);
        // A folder for each row, so that a companion file made for one row cannot change the kind
        // found in another.
        const QString dir = env().make_dir(QStringLiteral("kind-%1").arg(QTest::currentDataTag()));
        for (const QString& file : files)
            QVERIFY(touch(dir + QLatin1Char('/') + file));
        const auto in_dir = [&](const OptString& name) -> OptString {
            // Missing and empty names and links have to reach the rule as they are; a folder put
            // in front would turn them into paths and miss the case.
            if (!name || name->isEmpty() || name->contains(QLatin1String("://"))) return name;
            return dir + QLatin1Char('/') + *name;
        };
        QCOMPARE(morvelin::deck_media_kind(state_kind, in_dir(state_song), in_dir(song_path)),
                 kind);
    }

    void screen_mode() {
        // Of the three kinds checked here audio alone asks for the background picture: a cdg song
        // has graphics to show, and an unknown kind is not treated as audio.
        QVERIFY(wants_audio_background(media_kind::audio));
        QVERIFY(!wants_audio_background(media_kind::cdg));
        QVERIFY(!wants_audio_background(media_kind::unknown));
        // The flag is written as "True" or "False" with a capital, and the kind by its plain name.
        // Whoever searches the log relies on this wording.
        QCOMPARE(screen_mode_log_line(2, media_kind::audio, true),
                 QStringLiteral("[SCREEN MODE] deck=2 kind=audio bg=True"));
        QCOMPARE(screen_mode_log_line(1, media_kind::video, false),
                 QStringLiteral("[SCREEN MODE] deck=1 kind=video bg=False"));
    }

    void screen_button() {
        // Text and pressed state come from the same flag, so a button set from this look cannot
        // say HIDE while it stands unpressed.
        QCOMPARE(screen_button_look(true).text, QStringLiteral("HIDE"));
        QVERIFY(screen_button_look(true).checked);
        QCOMPARE(screen_button_look(false).text, QStringLiteral("SCREEN"));
        QVERIFY(!screen_button_look(false).checked);
    }

    void background_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("default_image");
        QTest::addColumn<OptString>("screen_kind");
        QTest::addColumn<QString>("applied");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("audio_mode");
        QTest::addColumn<QString>("status");
        // "@" stands for the test folder; "default.png" and "chosen.jpg" exist there.
        QTest::newRow("chosen file is saved")
            << "@/chosen.jpg"
            << "@/default.png" << OptString("audio") << "@/chosen.jpg" << true << true
            << "Fondo actualizado: chosen.jpg";
        QTest::newRow("the default is saved")
            << "@/default.png"
            << "@/default.png" << OptString("video") << "@/default.png" << true << false
            << "Fondo actualizado: default.png";
        // A path equal to the default is accepted without a look at the disk, so it is applied and
        // saved although no such file was made.
        QTest::newRow("the default even when missing")
            << "@/gone.png"
            << "@/gone.png" << OptString() << "@/gone.png" << true << false
            << "Fondo actualizado: gone.png";
        // An empty path means "No BG". The default is shown in its place but not saved, so the
        // stored setting is left as it was.
        QTest::newRow("No BG shows the default unsaved")
            << ""
            << "@/default.png" << OptString("audio") << "@/default.png" << false << true
            << "Fondo actualizado: Default";
        QTest::newRow("No BG without a default clears")
            << ""
            << "" << OptString("audio") << "" << false << true << "Fondo actualizado: Default";
        // Chosen through "No BG", a default that is not on disk is not applied, unlike the row
        // above where it was picked by its own path.
        QTest::newRow("No BG with a missing default clears")
            << ""
            << "@/gone.png" << OptString() << "" << false << false << "Fondo actualizado: Default";
        // A chosen file that is gone clears the picture and does not fall back to the default,
        // though that one exists here. Nothing is saved, and the status still names the file asked
        // for.
        QTest::newRow("missing file clears unsaved")
            << "@/missing.jpg"
            << "@/default.png" << OptString("cdg") << "" << false << false
            << "Fondo actualizado: missing.jpg";
    }
    void background() {
        QFETCH(QString, path);
        QFETCH(QString, default_image);
        QFETCH(OptString, screen_kind);
        QFETCH(QString, applied);
        QFETCH(bool, saved);
        QFETCH(bool, audio_mode);
        QFETCH(QString, status);
        const QString dir = env().make_dir(QStringLiteral("bg-%1").arg(QTest::currentDataTag()));
        QVERIFY(touch(dir + QStringLiteral("/default.png")));
        QVERIFY(touch(dir + QStringLiteral("/chosen.jpg")));
        // Takes its text by value because replace() changes the string in place. An empty text
        // stays empty, which keeps the "No BG" rows as they are.
        const auto here = [&](QString text) { return text.replace(QLatin1Char('@'), dir); };
        const BackgroundChoice choice =
            choose_background(here(path), here(default_image), screen_kind);
        QCOMPARE(choice.apply, here(applied));
        QCOMPARE(choice.save, saved);
        QCOMPARE(choice.audio_mode, audio_mode);
        QCOMPARE(choice.status, status);
    }

    void skin_restore_data() {
        QTest::addColumn<bool>("preview");
        QTest::addColumn<int>("crossfader");
        QTest::addColumn<int>("last_play");
        QTest::addColumn<bool>("refresh_only");
        QTest::addColumn<int>("deck");
        // In PREVIEW the plan asks for a forced refresh of the preview and leaves the output
        // window out of it. The deck column of this row is a filler that the test does not
        // compare.
        QTest::newRow("PREVIEW refreshes the preview only") << true << 0 << 2 << true << 2;
        QTest::newRow("centre: the last PLAY") << false << 0 << 2 << false << 2;
        // Hard to one side the restore keeps the deck the output window shows, not the last PLAY.
        QTest::newRow("hard right, last PLAY on A") << false << 100 << 1 << false << 2;
        // -60 is past the limit of -30, so deck A is kept although the last PLAY was on B.
        QTest::newRow("hard left, last PLAY on B") << false << -60 << 2 << false << 1;
    }
    void skin_restore() {
        QFETCH(bool, preview);
        QFETCH(int, crossfader);
        QFETCH(int, last_play);
        QFETCH(bool, refresh_only);
        QFETCH(int, deck);
        const SkinRestorePlan plan = plan_skin_restore(preview, crossfader, last_play);
        QCOMPARE(plan.preview_refresh_forced, refresh_only);
        // The plan's deck is checked only where it is used; with a refresh of the preview alone
        // this test leaves its value open.
        if (!refresh_only) QCOMPARE(plan.deck, deck);
    }
};

MORVELIN_TEST_MAIN_CORE(TestRoutingRules)
#include "tst_routing_rules.moc"
