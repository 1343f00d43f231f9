// ctest-labels: engine
// One table of operations run against every player backend on its real engine: the mpv
// process, the libVLC mode of MPVPlayer and VLCPlayer. Where the backends are allowed to answer
// differently, each row says what its backend answers.
#include "core/discovery.h"
#include "core/playback/mpv_player.h"
#include "core/playback/vlc_player.h"
#include "core/settings.h"
#include "support/installed_mpv.h"
#include "support/media_fixtures.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"
#include "support/vlc_support.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest/QtTest>

using namespace morvelin;
using namespace morvelin::test;

namespace {

const char* const kBackends[] = {"mpv", "libvlc mode", "vlcplayer"};

// A value the table expects: none (an invalid variant), a number (compared within `tolerance`)
// or any other value compared as it is.
bool matches(const QVariant& seen, const QVariant& expected, double tolerance = 0.35) {
    if (!expected.isValid()) return !seen.isValid();
    if (!seen.isValid()) return false;
    if (expected.typeId() == QMetaType::Double) {
        bool ok = false;
        const double number = seen.toDouble(&ok);
        return ok && seen.typeId() != QMetaType::QString &&
               qAbs(number - expected.toDouble()) <= tolerance;
    }
    return seen == expected;
}

QVariant optional_value(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant();
}

QString shown(const QVariant& value) {
    return value.isValid() ? value.toString() + " (" + value.typeName() + ")"
                           : QStringLiteral("none");
}

} // namespace

class TestPlayerContract : public QObject {
    Q_OBJECT

    QString _long;  // 30 s
    QString _short; // 3 s
    std::unique_ptr<QWidget> _surface;

    std::unique_ptr<PlayerBackend> make(const QString& backend,
                                        const PlayerOptions& options = {
                                            {QStringLiteral("af"), QString()}}) {
        const QString wid = window_id(_surface.get());
        if (!use_installed_mpv()) qFatal("mpv is not installed");
        if (backend == QLatin1String("vlcplayer")) return std::make_unique<VLCPlayer>(wid, options);
        tools().VLC_AVAILABLE = backend == QLatin1String("libvlc mode");
        auto player = std::make_unique<MPVPlayer>(wid, options);
        const QString expected =
            backend == QLatin1String("mpv") ? QStringLiteral("mpv") : QStringLiteral("vlc");
        if (player->backend() != expected)
            qFatal("MPVPlayer runs %s, not %s", qPrintable(player->backend()),
                   qPrintable(expected));
        return player;
    }

    // A player of `backend` playing `path`, or nullptr. An mpv process starved of CPU by the
    // tests running beside this one can miss its 1 s IPC reply, which ends that player for
    // good; such a start is tried once more with a fresh player.
    std::unique_ptr<PlayerBackend> playing(const QString& backend, const QString& path,
                                           const PlayerOptions& options = {
                                               {QStringLiteral("af"), QString()}}) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto player = make(backend, options);
            if (play_until_running(*player, path)) return player;
            if (player->alive()) return nullptr;
            qWarning("%s player died while starting; trying a fresh one", qPrintable(backend));
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(use_installed_mpv(&error), qPrintable(error));
        QVERIFY2(load_libvlc_for_tests(&error), qPrintable(error));
        const QString dir = env().make_dir(QStringLiteral("media"));
        _long = sine_audio(dir + "/long.mp3", 30.0);
        _short = sine_audio(dir + "/short.mp3", 3.0);
        QVERIFY(!_long.isEmpty() && !_short.isEmpty());
        _surface = make_video_surface();
    }

    void cleanupTestCase() { _surface.reset(); }

    // --- a player with nothing loaded ---
    void fresh_player_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QVariant>("duration");
        QTest::addColumn<QVariant>("time_pos");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<QVariant>("ab_loop_a");
        QTest::addColumn<bool>("fast_forms");
        QTest::newRow("mpv") << "mpv" << QVariant() << QVariant() << false << QVariant("no")
                             << true;
        QTest::newRow("libvlc mode")
            << "libvlc mode" << QVariant() << QVariant() << true << QVariant("no") << true;
        QTest::newRow("vlcplayer")
            << "vlcplayer" << QVariant(0.0) << QVariant(0.0) << true << QVariant() << false;
    }
    void fresh_player() {
        QFETCH(QString, backend);
        QFETCH(QVariant, duration);
        QFETCH(QVariant, time_pos);
        QFETCH(bool, pause);
        QFETCH(QVariant, ab_loop_a);
        QFETCH(bool, fast_forms);
        auto player = make(backend);
        QVERIFY(player->alive());
        QVERIFY2(matches(optional_value(player->duration()), duration),
                 qPrintable(shown(optional_value(player->duration()))));
        QVERIFY(matches(optional_value(player->time_pos()), time_pos));
        QCOMPARE(player->pause(), pause);
        QCOMPARE(player->speed(), 1.0);
        QVERIFY2(matches(player->ab_loop_a(), ab_loop_a), qPrintable(shown(player->ab_loop_a())));
        QCOMPARE(player->has_seek_fast(), fast_forms);
        QCOMPARE(player->has_set_prop_fast(), fast_forms);
    }

    // --- playing, pausing, seeking ---
    void play_pause_and_length_data() {
        QTest::addColumn<QString>("backend");
        for (const char* backend : kBackends)
            QTest::newRow(backend) << QString(backend);
    }
    void play_pause_and_length() {
        QFETCH(QString, backend);
        auto player = playing(backend, _long);
        QVERIFY(player);
        QTRY_VERIFY(qAbs(player->duration().value_or(0) - 30.0) < 0.3);
        QCOMPARE(player->get(QStringLiteral("pause")), QVariant(false));
        player->set_pause(true);
        QTRY_VERIFY(player->pause());
        const double held = player->time_pos().value_or(-1);
        QTest::qWait(400);
        QVERIFY(qAbs(player->time_pos().value_or(-1) - held) < 0.05);
        player->set(QStringLiteral("pause"), false);
        QTRY_VERIFY(!player->pause() && player->time_pos().value_or(0) > held + 0.2);
    }

    void seek_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QVariantList>("words");
        QTest::addColumn<double>("expected"); // -1: at the end of the file
        QTest::addColumn<double>("tolerance");
        const QVariantList abs10{"seek", 10, "absolute"};
        const QVariantList rel_back{"seek", -2, "relative"};
        const QVariantList ms{"seek", 12000, "absolute"};
        for (const char* backend : kBackends)
            QTest::addRow("%s absolute", backend) << QString(backend) << abs10 << 10.0 << 0.35;
        // mpv makes only absolute seeks exact ("hr-seek" "absolute"); a relative one lands on a
        // nearby frame.
        QTest::newRow("mpv relative") << "mpv" << rel_back << 3.0 << 0.7;
        QTest::newRow("libvlc mode relative") << "libvlc mode" << rel_back << 3.0 << 0.35;
        // VLCPlayer does not look at the mode: -2 is a seek to the start.
        QTest::newRow("vlcplayer relative") << "vlcplayer" << rel_back << 0.0 << 0.35;
        QTest::newRow("mpv 12000") << "mpv" << ms << -1.0 << 0.0;
        QTest::newRow("libvlc mode 12000") << "libvlc mode" << ms << -1.0 << 0.0;
        QTest::newRow("vlcplayer 12000") << "vlcplayer" << ms << -1.0 << 0.0;
    }
    void seek() {
        QFETCH(QString, backend);
        QFETCH(QVariantList, words);
        QFETCH(double, expected);
        QFETCH(double, tolerance);
        auto player = playing(backend, _long);
        QVERIFY(player);
        player->set_pause(true);
        player->seek(5.0);
        QTRY_VERIFY(qAbs(player->time_pos().value_or(-10) - 5.0) < 0.3);
        player->command(words);
        if (expected < 0) {
            player->set_pause(false);
            QTRY_VERIFY_WITH_TIMEOUT(player->time_pos().value_or(0) >= 27.0, 10000);
        } else {
            QTRY_VERIFY2(qAbs(player->time_pos().value_or(-10) - expected) < tolerance,
                         qPrintable(QString::number(player->time_pos().value_or(-10))));
        }
    }

    // --- properties ---
    void volume_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("expected");
        QTest::newRow("mpv 120") << "mpv" << 120.0 << 120.0;
        QTest::newRow("libvlc mode 150") << "libvlc mode" << 150.0 << 150.0;
        QTest::newRow("vlcplayer 150") << "vlcplayer" << 150.0 << 100.0;
    }
    void volume() {
        QFETCH(QString, backend);
        QFETCH(double, asked);
        QFETCH(double, expected);
        auto player = playing(backend, _long);
        QVERIFY(player);
        player->set_volume(asked);
        // The libvlc players answer the old volume for a moment after a write.
        QTRY_COMPARE(player->volume(), expected);
    }

    // Every backend keeps a volume across items, also after a stop: libvlc would start each
    // new item at 100 %, and a silent mixer twin must stay silent.
    void volume_survives_the_next_item_data() {
        QTest::addColumn<QString>("backend");
        for (const char* backend : kBackends)
            QTest::newRow(backend) << QString(backend);
    }
    void volume_survives_the_next_item() {
        QFETCH(QString, backend);
        auto player = make(backend);
        player->set_volume(0);
        QVERIFY(play_until_running(*player, _long));
        QTRY_COMPARE(player->volume(), 0.0);
        player->set_volume(35);
        QTRY_COMPARE(player->volume(), 35.0);
        player->command({QStringLiteral("stop")});
        QVERIFY(play_until_running(*player, _short));
        QTest::qWait(400);
        QTRY_COMPARE(player->volume(), 35.0);
        player->command({QStringLiteral("loadfile"), _long, QStringLiteral("replace")});
        // When the short item has already ended, mpv holds it paused (keep-open) and opens the
        // next one paused too.
        player->set_pause(false);
        QTRY_VERIFY_WITH_TIMEOUT(player->time_pos().value_or(0) > 0.0 && !player->pause(), 15000);
        QTest::qWait(400);
        QTRY_COMPARE(player->volume(), 35.0);
    }

    // Right after a new item is asked for, the length and position read are the new item's or
    // none yet; mpv goes on answering for the item it is leaving until it has opened the next.
    void readings_after_a_load_are_never_the_previous_items_data() {
        QTest::addColumn<QString>("backend");
        for (const char* backend : kBackends)
            QTest::newRow(backend) << QString(backend);
    }
    void readings_after_a_load_are_never_the_previous_items() {
        QFETCH(QString, backend);
        auto player = playing(backend, _long);
        QVERIFY(player);
        // mpv answers either way depending on how far it got, so the switch is made a few times.
        for (int round = 0; round < 6; ++round) {
            const bool to_short = round % 2 == 0;
            const double length = to_short ? 3.0 : 30.0;
            player->play(to_short ? _short : _long);
            const std::optional<double> at_once = player->duration();
            QVERIFY2(at_once.value_or(0.0) <= 0.0 || std::abs(*at_once - length) < 0.3,
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(*at_once)));
            QTRY_VERIFY(std::abs(player->duration().value_or(0.0) - length) < 0.3);
        }
        // The same file again: the position read at once is the fresh item's, not the old one's.
        for (int round = 0; round < 4; ++round) {
            player->set_time_pos(20.0);
            QTRY_VERIFY(player->time_pos().value_or(0.0) > 19.0);
            player->play(_long);
            const std::optional<double> at_once = player->time_pos();
            QVERIFY2(at_once.value_or(0.0) < 5.0,
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(*at_once)));
            QTRY_VERIFY(player->time_pos().has_value());
        }
    }

    // A cue set while the item is still opening holds: every position read from then on is the
    // cue or later, never the start the engine reads until its seek has landed.
    void a_cue_set_while_opening_is_the_position_until_it_plays_data() {
        QTest::addColumn<QString>("backend");
        for (const char* backend : kBackends)
            QTest::newRow(backend) << QString(backend);
    }
    void a_cue_set_while_opening_is_the_position_until_it_plays() {
        QFETCH(QString, backend);
        auto player = playing(backend, _long);
        QVERIFY(player);
        for (int round = 0; round < 3; ++round) {
            player->play(_long);
            player->set_pause(true);
            player->set_time_pos(20.0);
            QTest::qWait(300);
            player->set_pause(false);
            QElapsedTimer clock;
            clock.start();
            double highest = 0.0;
            while (clock.elapsed() < 2500) {
                if (const std::optional<double> at = player->time_pos(); at && *at > 0.0) {
                    QVERIFY2(*at > 19.5, qPrintable(QStringLiteral("round %1: %2 after %3 ms")
                                                        .arg(round)
                                                        .arg(*at)
                                                        .arg(clock.elapsed())));
                    highest = std::max(highest, *at);
                }
                QTest::qWait(10);
            }
            QVERIFY2(highest > 20.5, qPrintable(QString::number(highest)));
        }
    }

    void properties_by_name_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QVariantList>("words"); // a set_property command, or empty
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value"); // set by item access when words is empty
        QTest::addColumn<QString>("read");
        QTest::addColumn<QVariant>("expected");
        const QVariantList speed{"set_property", "speed", 1.5};
        const QVariantList speed_dash{"set-property", "speed", 1.25};
        for (const char* b : {"mpv", "libvlc mode"}) {
            QTest::addRow("%s speed by command", b)
                << QString(b) << speed << "" << QVariant() << "speed" << QVariant(1.5);
        }
        QTest::newRow("libvlc mode set-property")
            << "libvlc mode" << speed_dash << "" << QVariant() << "speed" << QVariant(1.25);
        const QVariantList volume{"set_property", "volume", 55};
        for (const char* b : kBackends)
            QTest::addRow("%s volume by command", b)
                << QString(b) << volume << "" << QVariant() << "volume" << QVariant(55.0);
        // Item access with "_" in the name means the "-" property.
        QTest::newRow("mpv keep_open") << "mpv" << QVariantList{} << "keep_open"
                                       << QVariant("always") << "keep-open" << QVariant("always");
        QTest::newRow("libvlc mode keep_open")
            << "libvlc mode" << QVariantList{} << "keep_open" << QVariant("always") << "keep-open"
            << QVariant("always");
        QTest::newRow("vlcplayer keep_open") << "vlcplayer" << QVariantList{} << "keep_open"
                                             << QVariant("always") << "keep-open" << QVariant();
        QTest::newRow("mpv ab_loop_a") << "mpv" << QVariantList{} << "ab_loop_a" << QVariant(2.5)
                                       << "ab-loop-a" << QVariant(2.5);
        QTest::newRow("libvlc mode ab_loop_a") << "libvlc mode" << QVariantList{} << "ab_loop_a"
                                               << QVariant(2.5) << "ab-loop-a" << QVariant(2.5);
        QTest::newRow("vlcplayer ab_loop_a") << "vlcplayer" << QVariantList{} << "ab_loop_a"
                                             << QVariant(2.5) << "ab-loop-a" << QVariant();
        // Only the mpv process answers the effect overlay's end checks.
        QTest::newRow("mpv eof-reached")
            << "mpv" << QVariantList{} << "" << QVariant() << "eof-reached" << QVariant(false);
        QTest::newRow("libvlc mode eof-reached")
            << "libvlc mode" << QVariantList{} << "" << QVariant() << "eof-reached" << QVariant();
        QTest::newRow("vlcplayer eof-reached")
            << "vlcplayer" << QVariantList{} << "" << QVariant() << "eof-reached" << QVariant();
        QTest::newRow("mpv idle-active")
            << "mpv" << QVariantList{} << "" << QVariant() << "idle_active" << QVariant(false);
        QTest::newRow("libvlc mode idle-active")
            << "libvlc mode" << QVariantList{} << "" << QVariant() << "idle_active" << QVariant();
    }
    void properties_by_name() {
        QFETCH(QString, backend);
        QFETCH(QVariantList, words);
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QFETCH(QString, read);
        QFETCH(QVariant, expected);
        auto player = playing(backend, _long);
        QVERIFY(player);
        if (!words.isEmpty())
            player->command(words);
        else if (!name.isEmpty())
            player->set(name, value);
        QTRY_VERIFY2(matches(player->get(read), expected, 0.01),
                     qPrintable(shown(player->get(read))));
    }

    // --- the end of an item ---
    void end_of_item_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<bool>("paused_at_end");
        QTest::addColumn<bool>("unpause_replays");
        QTest::newRow("mpv") << "mpv" << true << false;
        QTest::newRow("libvlc mode") << "libvlc mode" << true << false;
        // VLCPlayer reads an ended item as not paused, and un-pausing plays it again.
        QTest::newRow("vlcplayer") << "vlcplayer" << false << true;
    }
    void end_of_item() {
        QFETCH(QString, backend);
        QFETCH(bool, paused_at_end);
        QFETCH(bool, unpause_replays);
        auto player = playing(backend, _short);
        QVERIFY(player);
        const double length = player->duration().value_or(0);
        auto* vlc_player = dynamic_cast<VLCPlayer*>(player.get());
        const auto ended = [&] {
            if (vlc_player)
                return libvlc_api()->libvlc_media_player_get_state(
                           vlc_player->vlc_media_player()) == libvlc_Ended;
            return player->pause() && player->time_pos().value_or(0) >= 1.5;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 8000);
        QCOMPARE(player->pause(), paused_at_end);
        QVERIFY(qAbs(length - 3.0) < 0.3);
        if (paused_at_end) {
            // What the deck tick's end-of-track rule needs to see.
            QVERIFY2(player->time_pos().value_or(0) >= length - 2.0,
                     qPrintable(shown(optional_value(player->time_pos()))));
        }
        player->set_pause(false);
        if (unpause_replays) {
            QTRY_VERIFY(!player->pause() && player->time_pos().value_or(0) > 0.0);
            QVERIFY(*player->time_pos() < 2.0);
        } else {
            QTest::qWait(600);
            QVERIFY(player->time_pos().value_or(0) >= length - 2.0);
        }
    }

    // --- links ---
    void video_site_links_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<bool>("plays");
        QTest::newRow("mpv") << "mpv" << true;
        QTest::newRow("libvlc mode refuses") << "libvlc mode" << false;
        QTest::newRow("vlcplayer") << "vlcplayer" << true;
    }
    void video_site_links() {
        QFETCH(QString, backend);
        QFETCH(bool, plays);
        QFile file(_short);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        StubHttpServer server(serving(bytes, "audio/mpeg"));
        // The stand-in server plays the video site: its address is the site's domain.
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        qputenv("MORVELIN_VIDEO_SITE_DOMAIN", host.toUtf8());
        auto player = playing(backend, _long,
                              {{QStringLiteral("af"), QString()}, {QStringLiteral("ytdl"), false}});
        QVERIFY(player);
        player->play(QStringLiteral("http://") + host + QStringLiteral("/watch.mp3"));
        if (plays) {
            QTRY_VERIFY_WITH_TIMEOUT(qAbs(player->duration().value_or(0) - 3.0) < 0.3, 10000);
        } else {
            QTest::qWait(800);
            QVERIFY(qAbs(player->duration().value_or(0) - 30.0) < 0.3);
            QVERIFY(!player->pause());
        }
        qunsetenv("MORVELIN_VIDEO_SITE_DOMAIN");
    }

    // --- after terminate ---
    void neutral_after_terminate_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<double>("volume");
        QTest::addColumn<QVariant>("time_pos");
        QTest::addColumn<QVariant>("duration");
        QTest::newRow("mpv") << "mpv" << 100.0 << QVariant() << QVariant();
        QTest::newRow("libvlc mode") << "libvlc mode" << 100.0 << QVariant() << QVariant();
        // VLCPlayer answers the volume it was last asked for.
        QTest::newRow("vlcplayer") << "vlcplayer" << 70.0 << QVariant(0.0) << QVariant(0.0);
    }
    void neutral_after_terminate() {
        QFETCH(QString, backend);
        QFETCH(double, volume);
        QFETCH(QVariant, time_pos);
        QFETCH(QVariant, duration);
        auto player = playing(backend, _long);
        QVERIFY(player);
        player->set_volume(70);
        player->terminate();
        player->terminate();
        QVERIFY(!player->alive());
        QCOMPARE(player->volume(), volume);
        QVERIFY(player->pause());
        QVERIFY(matches(optional_value(player->time_pos()), time_pos));
        QVERIFY(matches(optional_value(player->duration()), duration));
        QCOMPARE(player->speed(), 1.0);
        QVERIFY(!player->fullscreen());
        player->play(_short);
        QVERIFY(matches(optional_value(player->duration()), duration));
    }
};

MORVELIN_TEST_MAIN(TestPlayerContract)
#include "tst_player_contract.moc"
