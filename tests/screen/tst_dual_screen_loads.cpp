// ctest-labels: engine gui
// Loads onto the decks on both engines (libvlc in-process, and the mpv process): what the output
// window and the mixer preview show afterwards, what DeckState records, the video-site and
// stream links, and a second load on the same deck before the first one's late steps fired.
#include "core/discovery.h"
#include "core/playback/player_backend.h"
#include "screen/dual_screen_manager.h"
#include "screen/dual_screen_support.h"
#include "screen/screen_window.h"
#include "support/dual_screen_probe.h"
#include "support/engine_screens.h"
#include "support/fake_ytdlp.h"
#include "support/media_fixtures.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"
#include "support/vlc_support.h"

#include <QFrame>
#include <QLayout>
#include <QtTest/QtTest>
#include <csignal>
#include <sys/types.h>

using namespace morvelin;
using namespace morvelin::test;

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
// The plain stream's own colour, which no other case shows: its picture can't be a frame left
// over from the case before.
const QColor kYellow(255, 255, 0);

ordered_json parse_json(const QVariant& text) {
    try {
        return ordered_json::parse(text.toString().toStdString());
    } catch (...) {
        return ordered_json();
    }
}

// One property of an mpv-process player, or `fallback` when the player gave no such value (a
// player that died then fails the comparison instead of ending the test program).
template <class T> T probed(PlayerBackend* player, const char* property, T fallback) {
    try {
        return parse_json(mpv_probe(player, QString::fromLatin1(property))).get<T>();
    } catch (...) {
        return fallback;
    }
}

// The external files mpv holds as video tracks.
QStringList external_video_tracks(PlayerBackend* player) {
    QStringList files;
    const ordered_json tracks = parse_json(mpv_probe(player, QStringLiteral("track-list")));
    if (!tracks.is_array()) return files;
    for (const auto& t : tracks)
        if (t.value("type", std::string()) == "video" && t.value("external", false))
            files << QString::fromStdString(t.value("external-filename", std::string()));
    return files;
}

} // namespace

class TestDualScreenLoads : public QObject {
    Q_OBJECT

    QString _dir;
    QString _red;      // video
    QString _karaoke;  // MP3 beside a green CD+G file
    QString _tone;     // MP3 without companion
    QString _picture;  // blue background picture
    QString _green_ts; // green video that streams over http
    QString _live_ts;  // yellow video, the plain stream link
    EngineScreens _screens;
    // Made before any player starts: the mpv processes inherit the stand-in's settings.
    std::unique_ptr<StubHttpServer> _server;
    std::unique_ptr<FakeYtDlp> _ytdlp;

    DualScreenManager& start(const QString& engine) {
        bool made = false;
        DualScreenManager& dsm = _screens.start(engine, &made);
        if (!made) return dsm;
        dsm.set_background(_picture);
        // Leave the right part of the display to the mixer preview.
        if (!show_output_at(dsm, QRect(0, 0, 640, 360)))
            qWarning("the output window did not take its test size");
        return dsm;
    }

    QWidget* output() const { return _screens.get()->main_screen->video_container; }

private Q_SLOTS:
    void initTestCase() {
        _dir = env().make_dir(QStringLiteral("media"));
        _red = solid_video(_dir + "/red.mp4", 8.0, kRed, 640, 360);
        _karaoke = sine_audio(_dir + "/karaoke.mp3", 8.0);
        _tone = sine_audio(_dir + "/tone.mp3", 8.0);
        _green_ts = solid_video(_dir + "/green.ts", 8.0, kGreen, 640, 360);
        _live_ts = solid_video(_dir + "/live.ts", 8.0, kYellow, 640, 360);
        QVERIFY(!write_cdg(_dir + "/karaoke.cdg", 8.0, kGreen).isEmpty());
        QImage picture(640, 360, QImage::Format_RGB32);
        picture.fill(kBlue);
        _picture = _dir + "/background.png";
        QVERIFY(picture.save(_picture));
        QVERIFY(!_red.isEmpty() && !_karaoke.isEmpty() && !_tone.isEmpty() &&
                !_green_ts.isEmpty() && !_live_ts.isEmpty());

        const QByteArray stream = read_all(_green_ts);
        const QByteArray live = read_all(_live_ts);
        _server = std::make_unique<StubHttpServer>([stream, live](const HttpRequest& request) {
            HttpResponse r;
            // A site page that sends a few bytes now and then and never ends: opened as a
            // stream, it neither plays nor times out.
            if (request.path.startsWith(QLatin1String("/watch"))) {
                r.content_type = "text/html";
                r.body = "<html><body>";
                r.endless = true;
                r.trickle_ms = 500;
                return r;
            }
            r.content_type = "video/mp2t";
            r.body = request.path == QLatin1String("/live.ts") ? live : stream;
            return r;
        });
        _ytdlp = std::make_unique<FakeYtDlp>(env().make_dir(QStringLiteral("ytdlp")));
        ordered_json info;
        info["id"] = "abc";
        info["title"] = "green";
        info["extractor"] = "youtube";
        info["webpage_url"] = "https://www.youtube.com/watch?v=abc";
        info["url"] = (_server->base_url() + "/green.ts").toStdString();
        info["ext"] = "ts";
        info["protocol"] = "http";
        ordered_json rule;
        rule["when"] = ordered_json::array({"-J"});
        rule["stdout"] = info.dump();
        _ytdlp->add_rule(rule);
    }

    void cleanupTestCase() {
        _screens.reset();
        _ytdlp.reset();
        _server.reset();
    }

    void each_kind_shows_on_both_screens_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QColor>("color");
        for (const QString& engine : {QStringLiteral("vlc"), QStringLiteral("mpv")}) {
            QTest::addRow("%s video", qPrintable(engine)) << engine << "red"
                                                          << "video" << kRed;
            QTest::addRow("%s cdg pair", qPrintable(engine)) << engine << "karaoke"
                                                             << "cdg" << kGreen;
            QTest::addRow("%s audio", qPrintable(engine)) << engine << "tone"
                                                          << "audio" << kBlue;
        }
    }

    void each_kind_shows_on_both_screens() {
        QFETCH(QString, engine);
        QFETCH(QString, item);
        QFETCH(QString, kind);
        QFETCH(QColor, color);
        DualScreenManager& dsm = start(engine);
        const QString path = item == "red" ? _red : item == "karaoke" ? _karaoke : _tone;

        QVERIFY(dsm.load_to_deck(1, path, true));
        QCOMPARE(dsm.active_deck, 1);
        QCOMPARE(dsm.deck_states[1].song.value_or(QString()), path);
        QCOMPARE(dsm.deck_states[1].media_kind.value_or(QString()), kind);
        QCOMPARE(dsm._audio_bg_on, kind == "audio");
        // What a screen shows and what its player holds, when the screen stays dark.
        const auto reading = [&](QWidget* screen, PlayerBackend* player) {
            QString text = QStringLiteral("shown %1; player pause %2 at %3")
                               .arg(shown_color(screen).name())
                               .arg(player->get(QStringLiteral("pause")).toString())
                               .arg(player->time_pos().value_or(-1.0));
            if (engine == QLatin1String("mpv"))
                text += QStringLiteral(", vid %1, external tracks [%2]")
                            .arg(mpv_probe(player, QStringLiteral("vid")).toString(),
                                 external_video_tracks(player).join(QStringLiteral(", ")));
            return text;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(near_color(shown_color(output()), color),
                                  qPrintable(reading(output(), dsm.player_a.get())), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(near_color(shown_color(_screens.preview()), color),
                                  qPrintable(reading(_screens.preview(), dsm.player_mixer_a.get())),
                                  10000);
        QTRY_VERIFY_WITH_TIMEOUT(dsm.is_deck_playing(1), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(dsm.get_deck_duration(1) - 8.0) < 0.5, 5000);
        // The twin stays silent (the window's 50 ms twin sync keeps it at 0); the autoplay
        // step left the deck at 100.
        QTRY_VERIFY_WITH_TIMEOUT((dsm._update_mixer_preview(), dsm.player_mixer_a->volume() == 0.0),
                                 3000);
        QTRY_COMPARE_WITH_TIMEOUT(dsm.player_a->volume(), 100.0, 3000);
        if (engine == QLatin1String("mpv"))
            QCOMPARE(probed(dsm.player_a.get(), "volume", -1.0), 100.0);
    }

    // mpv refuses a picture track added before it has opened the item: on a busy machine the
    // open can take longer than the add's first wait. Both mpv processes are held (SIGSTOP)
    // over the load and that wait, so each opens its item only after the add was due.
    void a_karaoke_pair_keeps_its_graphics_when_mpv_opens_it_late() {
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        PlayerBackend* deck = dsm.player_a.get();
        PlayerBackend* twin = dsm.player_mixer_a.get();
        const qint64 deck_pid = probed<qint64>(deck, "pid", 0);
        const qint64 twin_pid = probed<qint64>(twin, "pid", 0);
        QVERIFY(deck_pid > 0 && twin_pid > 0);
        QCOMPARE(::kill(static_cast<pid_t>(deck_pid), SIGSTOP), 0);
        QCOMPARE(::kill(static_cast<pid_t>(twin_pid), SIGSTOP), 0);
        const bool loaded = dsm.load_to_deck(1, _karaoke, true);
        QTest::qWait(400);
        ::kill(static_cast<pid_t>(deck_pid), SIGCONT);
        ::kill(static_cast<pid_t>(twin_pid), SIGCONT);
        QVERIFY(loaded);
        QCOMPARE(dsm.deck_states[1].media_kind.value_or(QString()), QStringLiteral("cdg"));
        const auto tracks = [&](PlayerBackend* player) {
            return QStringLiteral("shown on the output %1, on the preview %2; tracks [%3]")
                .arg(shown_color(output()).name(), shown_color(_screens.preview()).name(),
                     external_video_tracks(player).join(QStringLiteral(", ")));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(near_color(shown_color(output()), kGreen),
                                  qPrintable(tracks(deck)), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(near_color(shown_color(_screens.preview()), kGreen),
                                  qPrintable(tracks(twin)), 10000);
        const QString cdg = QFileInfo(_dir + QStringLiteral("/karaoke.cdg")).fileName();
        for (PlayerBackend* player : {deck, twin}) {
            const QStringList held = external_video_tracks(player);
            QVERIFY2(held.size() == 1 && held.first().endsWith(cdg),
                     qPrintable(held.join(QStringLiteral(", "))));
        }
    }

    void a_background_load_leaves_the_screens_on_air_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("vlc") << QStringLiteral("vlc");
        QTest::newRow("mpv") << QStringLiteral("mpv");
    }

    void a_background_load_leaves_the_screens_on_air() {
        QFETCH(QString, engine);
        DualScreenManager& dsm = start(engine);
        QVERIFY(dsm.load_to_deck(1, _red, true));
        // Both screens show deck 1 before deck 2 loads in the background: the twin draws its
        // first frame in the preview some time after the deck's own.
        QTRY_VERIFY_WITH_TIMEOUT(near_color(shown_color(output()), kRed), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(near_color(shown_color(_screens.preview()), kRed), 10000);

        QVERIFY(dsm.load_to_deck(2, _karaoke, false, 0.0, true, false, false));
        QCOMPARE(dsm.deck_states[2].media_kind.value_or(QString()), QStringLiteral("cdg"));
        // Past the re-locks at 50 and 250 ms and the CD+G attach of the twin.
        QTest::qWait(700);
        QCOMPARE(dsm.active_deck, 1);
        QCOMPARE(dsm.mixer_active_deck, 1);
        QVERIFY(near_color(shown_color(output()), kRed));
        QVERIFY(near_color(shown_color(_screens.preview()), kRed));
        QVERIFY(!dsm.is_deck_playing(2));

        // Taking the screens for B now shows its graphics on both.
        dsm.switch_to_deck(2, QStringLiteral("cut"), true);
        QVERIFY(dsm.toggle_play_deck(2));
        QTRY_VERIFY_WITH_TIMEOUT(near_color(shown_color(output()), kGreen), 10000);
        // What the preview's player and the screens hold, when the preview stays dark.
        const auto twin_reading = [&] {
            PlayerBackend* twin = dsm.player_mixer_b.get();
            QString text = QStringLiteral("preview %1, mixer deck %2, screen deck %3; twin ")
                               .arg(shown_color(_screens.preview()).name())
                               .arg(dsm.mixer_active_deck)
                               .arg(dsm.active_deck);
            if (!twin) return text + QStringLiteral("none");
            text += QStringLiteral("pause %1 at %2")
                        .arg(twin->get(QStringLiteral("pause")).toString())
                        .arg(twin->time_pos().value_or(-1.0));
            if (const LibVlcPlayerHandles* vlc = dual_screen::libvlc_handles(twin))
                text += QStringLiteral(" state %1").arg(vlc_state(*vlc));
            return text;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(near_color(shown_color(_screens.preview()), kGreen),
                                  qPrintable(twin_reading()), 10000);
        dsm.stop_deck(2);
        dsm.switch_to_deck(1, QStringLiteral("cut"), true);
    }

    // A cut shows the preview frame it takes while the other is still up. Both frames fill the
    // whole preview all the while: side by side, the frame being shown got half of it for a
    // moment, and a libVLC twin that opened its picture then kept it at that size for good.
    void preview_frames_fill_the_preview_while_both_are_up() {
        DualScreenManager& dsm = start(QStringLiteral("vlc"));
        QWidget* preview = _screens.preview();
        dsm.mixer_widget_a->show();
        dsm.mixer_widget_b->show();
        preview->layout()->activate();
        QCOMPARE(dsm.mixer_widget_a->geometry(), preview->rect());
        QCOMPARE(dsm.mixer_widget_b->geometry(), preview->rect());
        dsm._update_mixer_layering(1, true);
        QVERIFY(dsm.mixer_widget_a->isVisible() && !dsm.mixer_widget_b->isVisible());
    }

    void mp3_on_the_mpv_process_gets_the_picture_as_its_video_track() {
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        QVERIFY(dsm.load_to_deck(1, _tone, true));
        // Attached at 30, 200 and 500 ms: the picture is the player's own video track too.
        QTRY_VERIFY_WITH_TIMEOUT(external_video_tracks(dsm.player_a.get()).contains(_picture),
                                 5000);
        QTRY_VERIFY_WITH_TIMEOUT(external_video_tracks(dsm.player_mixer_a.get()).contains(_picture),
                                 5000);
        QCOMPARE(probed(dsm.player_a.get(), "path", std::string()), _tone.toStdString());
        QCOMPARE(probed(dsm.player_a.get(), "pause", true), false);
        QCOMPARE(probed(dsm.player_mixer_a.get(), "volume", -1.0), 0.0);
    }

    void a_reload_within_500_ms_gets_no_picture_of_the_first_load_data() {
        QTest::addColumn<QString>("first");
        QTest::newRow("audio then video") << QStringLiteral("tone");
        QTest::newRow("cdg pair then video") << QStringLiteral("karaoke");
    }

    void a_reload_within_500_ms_gets_no_picture_of_the_first_load() {
        QFETCH(QString, first);
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        QVERIFY(dsm.load_to_deck(1, first == "tone" ? _tone : _karaoke, true));
        QTest::qWait(20);
        QVERIFY(dsm.load_to_deck(1, _red, true));
        QTest::qWait(900);
        QCOMPARE(external_video_tracks(dsm.player_a.get()), QStringList());
        QCOMPARE(external_video_tracks(dsm.player_mixer_a.get()), QStringList());
        QCOMPARE(probed(dsm.player_a.get(), "path", std::string()), _red.toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(near_color(shown_color(output()), kRed), 10000);
        QVERIFY(!dsm._audio_bg_on);
    }

    void a_video_site_page_plays_through_the_found_yt_dlp_on_the_mpv_process() {
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        const QString link = QStringLiteral("https://www.youtube.com/watch?v=abc");
        QVERIFY(dsm.load_to_deck(1, link, true));
        QCOMPARE(dsm.deck_states[1].media_kind.value_or(QString()), QStringLiteral("video"));
        QTRY_VERIFY_WITH_TIMEOUT(near_color(shown_color(output()), kGreen), 30000);
        bool asked = false;
        for (const QStringList& call : _ytdlp->calls()) {
            if (!call.contains(link)) continue;
            asked = true;
            // mpv's hook reads no yt-dlp.conf either.
            QVERIFY2(call.contains(QStringLiteral("--ignore-config")), qPrintable(call.join(' ')));
        }
        QVERIFY(asked);
    }

    // mpv opens a page as a stream before it asks its ytdl hook; a page that answers slowly
    // would hold the load for as long as it keeps answering.
    void a_page_that_answers_slowly_still_plays_through_yt_dlp_at_once() {
        const QByteArray domain =
            _server->base_url().mid(QStringLiteral("http://").size()).toUtf8();
        const QByteArray before = qgetenv("MORVELIN_VIDEO_SITE_DOMAIN");
        qputenv("MORVELIN_VIDEO_SITE_DOMAIN", domain);
        const auto restore = qScopeGuard([&] {
            if (before.isNull())
                qunsetenv("MORVELIN_VIDEO_SITE_DOMAIN");
            else
                qputenv("MORVELIN_VIDEO_SITE_DOMAIN", before);
        });
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        QVERIFY(dsm.load_to_deck(1, _red, true));
        QTRY_VERIFY_WITH_TIMEOUT(near_color(shown_color(output()), kRed), 15000);
        const QString link = _server->base_url() + QStringLiteral("/watch?v=abc");
        QVERIFY(dsm.load_to_deck(1, link, true));
        const bool green =
            QTest::qWaitFor([&] { return near_color(shown_color(output()), kGreen); }, 30000);
        bool asked = false;
        for (const QStringList& call : _ytdlp->calls())
            asked = asked || call.contains(link);
        if (!green) {
            // What the engine made of the page, for a failure that says where it stopped.
            for (PlayerBackend* player : {dsm.player_a.get(), dsm.player_mixer_a.get()})
                qWarning("path=%s open=%s idle=%d eof=%d time=%.2f",
                         probed(player, "path", std::string("-")).c_str(),
                         probed(player, "stream-open-filename", std::string("-")).c_str(),
                         int(probed(player, "idle-active", false)),
                         int(probed(player, "eof-reached", false)),
                         probed(player, "time-pos", -1.0));
            qWarning("shown=%s yt-dlp runs=%lld asked=%d", qPrintable(shown_color(output()).name()),
                     static_cast<long long>(_ytdlp->calls().size()), int(asked));
        }
        QVERIFY(green);
        QVERIFY(asked);
    }

    void a_stream_link_carries_both_headers_whole() {
        DualScreenManager& dsm = start(QStringLiteral("mpv"));
        QVERIFY(dsm.load_to_deck(1, _server->base_url() + "/live.ts", true));
        QTRY_VERIFY_WITH_TIMEOUT(near_color(shown_color(output()), kYellow), 15000);
        bool seen = false;
        for (const HttpRequest& request : _server->requests()) {
            if (request.path != QLatin1String("/live.ts") ||
                !request.headers.value("user-agent").contains("Chrome/120"))
                continue;
            seen = true;
            QCOMPARE(request.headers.value("user-agent"),
                     QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                    "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"));
            QCOMPARE(request.headers.value("referer"), QStringLiteral("https://www.youtube.com/"));
        }
        QVERIFY(seen);
    }

    void libvlc_refuses_a_raw_video_site_link_and_the_load_fails() {
        DualScreenManager& dsm = start(QStringLiteral("vlc"));
        QVERIFY(dsm.load_to_deck(1, _red, false));
        LogLines log;
        QVERIFY(!dsm.load_to_deck(1, QStringLiteral("https://www.youtube.com/watch?v=abc"), true));
        QVERIFY(log.has_line_starting(QStringLiteral("[LOAD] HTTP hard-load failed deck 1")));
        QCOMPARE(dsm.deck_states[1].song.value_or(QString()), _red);
    }

    void a_local_item_the_player_refuses_fails_the_load_data() {
        QTest::addColumn<QString>("item");
        // libvlc opens local files and http(s) links only.
        QTest::newRow("video") << QStringLiteral("smb://127.0.0.1/share/clip.mp4");
        QTest::newRow("audio") << QStringLiteral("smb://127.0.0.1/share/song.mp3");
    }

    void a_local_item_the_player_refuses_fails_the_load() {
        QFETCH(QString, item);
        DualScreenManager& dsm = start(QStringLiteral("vlc"));
        QVERIFY(dsm.load_to_deck(1, _red, false));
        QVERIFY(!dsm.load_to_deck(1, item, true));
        QCOMPARE(dsm.deck_states[1].song.value_or(QString()), _red);
        QCOMPARE(dsm.deck_states[1].media_kind.value_or(QString()), QStringLiteral("video"));
    }

    void a_load_without_engine_gives_false() {
        _screens.reset();
        tools().MPV_AVAILABLE = false;
        DualScreenManager dsm(nullptr);
        QVERIFY(!dsm.player_a && !dsm.player_mixer_a);
        QVERIFY(!dsm.load_to_deck(1, _red, true));
        QVERIFY(!dsm.deck_states[1].song);
        tools().MPV_AVAILABLE = true;
    }
};

MORVELIN_TEST_MAIN(TestDualScreenLoads)
#include "tst_dual_screen_loads.moc"
