// ctest-labels: unit
// The one owner of background extraction workers: which request a report belongs to, when a
// result may still be applied (newer requests and loads supersede, clears do not), retries kept
// as their request, and workers stopped before their owner goes.
#include "core/background_extractions.h"
#include "support/test_env.h"

#include <QPointer>
#include <QSignalSpy>
#include <atomic>
#include <map>

using namespace morvelin;

namespace {

// Works until released or asked to stop, then reports on the thread that owns it.
class FakeWorker : public QThread {
    Q_OBJECT
public:
    // Set by the test's thread and read in run() on the worker's own thread, hence atomic.
    std::atomic<bool> release{false};
    // Points to a flag of the test, which must outlive the worker. Null when the test does not ask
    // how the worker ended.
    std::atomic<bool>* stopped = nullptr;

Q_SIGNALS:
    void reported();

protected:
    // Polls every 2 ms. An interruption is checked again after the loop, so a worker that is both
    // released and interrupted ends without a report.
    void run() override {
        while (!release && !isInterruptionRequested())
            msleep(2);
        if (isInterruptionRequested()) {
            if (stopped) *stopped = true;
            return;
        }
        // run() executes on the new thread, but the QThread object lives on the thread that
        // created it. The queued call emits there, and Qt drops it if the worker is deleted first.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT reported(); }, Qt::QueuedConnection);
    }
};

ExtractRequest deck_request(int deck, const QString& title = QString()) {
    ExtractRequest request;
    request.deck_num = deck;
    request.song = Song::make(title.isEmpty() ? QStringLiteral("Item") : title, "A", "x");
    return request;
}

} // namespace

class TestBackgroundExtractions : public QObject {
    Q_OBJECT

    std::map<int, quint64> _loads;

    // The owner gets a function and not a number: it reads `_loads` at each call, so a later
    // `++_loads[1]` looks to it like a new load on deck 1.
    BackgroundExtractions::LoadGeneration counter() {
        return [this](int deck) { return _loads[deck]; };
    }

private Q_SLOTS:
    void init() { _loads = {{1, 0}, {2, 0}}; }

    // What happens to deck 1's request between its start and its report.
    void result_applies_only_while_its_load_holds_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("applied");
        QTest::newRow("nothing") << "nothing" << true;
        QTest::newRow("deck 1 loaded") << "load 1" << false;
        // A clear moves the load counter just as a load does; only the deck_cleared call tells the
        // owner to let the request live on.
        QTest::newRow("deck 1 cleared") << "clear 1" << true;
        QTest::newRow("deck 2 loaded") << "load 2" << true;
        QTest::newRow("newer request on deck 1") << "request 1" << false;
        QTest::newRow("newer request on deck 2") << "request 2" << true;
        QTest::newRow("deck 1 dropped") << "drop 1" << false;
        QTest::newRow("its own guard fails") << "guard" << false;
    }
    void result_applies_only_while_its_load_holds() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, applied);
        BackgroundExtractions owner(counter());
        bool wanted = true;
        ExtractRequest request = deck_request(1, "First");
        request.autoplay = true;
        // `wanted` is captured by reference, so the change made further down is what the guard
        // answers when the result is taken.
        request.guard = [&] { return wanted; };
        auto* worker = new FakeWorker;
        owner.start(worker, request);
        QCOMPARE(owner.waiting(), 1);

        if (meanwhile == "load 1") ++_loads[1];
        if (meanwhile == "load 2") ++_loads[2];
        if (meanwhile == "clear 1") {
            ++_loads[1];
            owner.deck_cleared(1);
        }
        // keep() registers a request without a worker, which is enough to supersede the older one
        // of the same deck.
        if (meanwhile == "request 1") owner.keep(deck_request(1));
        if (meanwhile == "request 2") owner.keep(deck_request(2));
        if (meanwhile == "drop 1") owner.drop_deck(1);
        if (meanwhile == "guard") wanted = false;

        const std::optional<ExtractRequest> taken = owner.take(worker);
        QCOMPARE(taken.has_value(), applied);
        if (taken) {
            QCOMPARE(taken->song->title, QStringLiteral("First"));
            QVERIFY(taken->autoplay);
        }
        // One report per request.
        QVERIFY(!owner.take(worker));
        // take() ended the request, not the thread, which still waits in its loop.
        worker->release = true;
    }

    void work_without_a_deck_outlives_deck_loads() {
        BackgroundExtractions owner(counter());
        ExtractRequest prep;
        prep.purpose = QStringLiteral("prep");
        // The id stands for a request that has no worker yet; holds() and take() accept it.
        const quint64 id = owner.keep(prep);
        ++_loads[1];
        ++_loads[2];
        owner.keep(deck_request(1));
        QVERIFY(owner.holds(id));
        const auto taken = owner.take(id);
        QVERIFY(taken);
        QCOMPARE(taken->purpose, QStringLiteral("prep"));
    }

    void a_kept_retry_is_superseded_like_its_request() {
        BackgroundExtractions owner(counter());
        ExtractRequest request = deck_request(2);
        request.retries = 1;
        const quint64 retry = owner.keep(request);
        // The counter moves from 0 to 1, but as a clear, so the retry survives. Starting a new
        // request on the same deck then removes it.
        ++_loads[2];
        owner.deck_cleared(2);
        QVERIFY(owner.holds(retry));
        owner.start(new FakeWorker, deck_request(2));
        QVERIFY(!owner.holds(retry));
        QVERIFY(!owner.take(retry));

        // Kept again at count 1. The next step to 2 comes without deck_cleared, so it counts as a
        // load and the retry is void.
        const quint64 next = owner.keep(request);
        ++_loads[2];
        QVERIFY(!owner.holds(next));
        // The worker started above was never released, so it has to be interrupted.
        owner.stop_all();
    }

    void finished_workers_are_deleted_and_reports_reach_their_listener() {
        BackgroundExtractions owner(counter());
        auto* worker = new FakeWorker;
        QPointer<QThread> alive = worker;
        QSignalSpy reports(worker, &FakeWorker::reported);
        std::optional<ExtractRequest> taken;
        // The result is taken inside the slot, by worker pointer, while the worker still exists.
        connect(worker, &FakeWorker::reported, &owner, [&] { taken = owner.take(worker); });
        owner.start(worker, deck_request(1));
        QCOMPARE(worker->parent(), &owner);
        QCOMPARE(owner.running().size(), size_t(1));
        worker->release = true;
        // Runs the event loop, which the queued report and the worker's deletion both need. The
        // QPointer turns null once the worker is gone.
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 5000);
        QCOMPARE(reports.size(), 1);
        QVERIFY(taken);
        QVERIFY(owner.running().empty());
        QCOMPARE(owner.waiting(), 0);
    }

    void stopping_leaves_no_worker_and_no_report() {
        std::atomic<bool> stopped_a{false};
        std::atomic<bool> stopped_b{false};
        int reports = 0;
        QPointer<QThread> a;
        QPointer<QThread> b;
        {
            // Declared before the owner and so destroyed after it: a report sent during the
            // owner's end would still find its receiver and be counted.
            QObject listener;
            BackgroundExtractions owner(counter());
            auto* first = new FakeWorker;
            auto* second = new FakeWorker;
            first->stopped = &stopped_a;
            second->stopped = &stopped_b;
            a = first;
            b = second;
            for (FakeWorker* w : {first, second})
                connect(w, &FakeWorker::reported, &listener, [&] { ++reports; });
            owner.start(first, deck_request(1));
            ExtractRequest prep;
            prep.purpose = QStringLiteral("prep");
            owner.start(second, prep);
            QTRY_COMPARE(owner.running().size(), size_t(2));
            // The owner goes while both work.
        }
        // Both workers are gone as soon as the owner's destructor returns, before another event is
        // processed.
        QVERIFY(a.isNull() && b.isNull());
        QVERIFY(stopped_a && stopped_b);
        // Delivers whatever is still queued, so a late report would show in the count.
        QCoreApplication::processEvents();
        QCOMPARE(reports, 0);
    }
};

MORVELIN_TEST_MAIN_CORE(TestBackgroundExtractions)
#include "tst_background_extractions.moc"
