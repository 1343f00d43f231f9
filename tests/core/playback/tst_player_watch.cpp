// Which stopped players the console tells the operator of: each once, a player made once for the
// run also when it never came up, one made again on demand only once it had been up.
#include "core/playback/player_watch.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace morvelin;

namespace {

// Stand-ins for player objects: the watch only compares their addresses.
PlayerBackend* const kFirst = reinterpret_cast<PlayerBackend*>(0x1000);
PlayerBackend* const kSecond = reinterpret_cast<PlayerBackend*>(0x2000);

struct Step {
    PlayerBackend* player;
    bool up;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Step>)

class TestPlayerWatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void each_stop_is_told_once_data() {
        QTest::addColumn<bool>("made_once");
        QTest::addColumn<std::vector<Step>>("steps");
        QTest::addColumn<QString>("told"); // one letter per step: t told, - not
        QTest::newRow("deck up, then dead")
            << true << std::vector<Step>{{kFirst, true}, {kFirst, false}, {kFirst, false}} << "-t-";
        QTest::newRow("deck never made")
            << true << std::vector<Step>{{nullptr, false}, {nullptr, false}} << "t-";
        QTest::newRow("deck made but never up")
            << true << std::vector<Step>{{kFirst, false}, {kFirst, false}} << "t-";
        QTest::newRow("effects not made yet")
            << false << std::vector<Step>{{nullptr, false}, {kFirst, false}, {kFirst, true}}
            << "---";
        QTest::newRow("effects die, are made again, die again")
            << false
            << std::vector<Step>{{kFirst, true}, {kFirst, false}, {kSecond, true}, {kSecond, false}}
            << "-t-t";
        // The new player took the old one's place in memory.
        QTest::newRow("effects made again at the same address")
            << false
            << std::vector<Step>{{kFirst, true}, {kFirst, false}, {kFirst, true}, {kFirst, false}}
            << "-t-t";
    }
    void each_stop_is_told_once() {
        QFETCH(bool, made_once);
        QFETCH(std::vector<Step>, steps);
        QFETCH(QString, told);
        PlayerWatch watch;
        QString seen;
        for (const Step& step : steps) {
            const auto stopped = watch.stopped({{"role", step.player, step.up, made_once}});
            seen += stopped.empty() ? QLatin1Char('-') : QLatin1Char('t');
        }
        QCOMPARE(seen, told);
    }
};

MORVELIN_TEST_MAIN_CORE(TestPlayerWatch)
#include "tst_player_watch.moc"
