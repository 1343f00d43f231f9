// The DJ playlist at the length of a collection: ADD URL of M3U lists of 1,000, 10,000 and
// 100,000 links served from 127.0.0.1, then a redraw, a filter, a scroll and a move on the rows.
// For each step the GUI thread's longest stall (target: under 16 ms) and, for the import, the
// time until the rows show, beside the time the same list takes to parse into songs alone. Then
// the other lists the operator fills from outside, each at ten times its usual length: the
// histories (500 entries), the video-site results (150 rows), the LOCAL video search
// (8,000 rows) and the karaoke queue (200 singers).
// Run under a virtual display:
//   scripts/with-display.sh build/bench/bench_dj_playlist_lists [largest]
#include "autodj/dj_list_view.h"
#include "console/mainwindow.h"
#include "core/config_manager.h"
#include "core/singer.h"
#include "library/import_rules.h"
#include "support/scripted_console.h"
#include "support/stub_http_server.h"
#include "support/test_env.h"

#include "loop_probe.h"
#include "stall_sampler.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace morvelin;
using namespace morvelin::test;
using morvelin::bench::longest_stall_until;
using morvelin::bench::Stall;

namespace {

// Stalls are also printed as a multiple of this, so 24 ms shows as 1.50 x a frame.
constexpr double kFrameMs = 16.0;

// Short links, so that 100,000 of them stay below the 2 MiB a list download may take.
QByteArray m3u(int links) {
    // A line is 14 bytes plus the digits of its number. For 100,000 links that makes 1,888,903
    // bytes with the header, under the 2,097,152 of 2 MiB; a longer host name would soon pass it.
    QByteArray text = "#EXTM3U\n";
    for (int i = 1; i <= links; ++i)
        text += "http://s.lan/" + QByteArray::number(i) + "\n";
    return text;
}

// The worker's part alone: decoding, parsing and making the songs.
double parse_alone_ms(const QByteArray& body) {
    // The clock is read before the entries and songs are destroyed, so freeing them is not part of
    // the result.
    QElapsedTimer clock;
    clock.start();
    const std::vector<ListEntry> entries =
        _parse_m3u_or_link_list(decode_list_text(body), QStringLiteral("M3U Playlist"));
    std::vector<SongPtr> songs;
    songs.reserve(entries.size());
    for (const ListEntry& entry : entries)
        songs.push_back(remote_list_song(entry, QStringLiteral("M3U Playlist")));
    return clock.nsecsElapsed() / 1e6;
}

// The stall is the longest single block of the GUI thread, while the other field is the whole time
// from the call until the step's condition held.
struct Step {
    Stall stall;
    double until_done_ms = 0.0;
};

// The step's own call, then the event loop until `done`: the longer of the call and the
// longest stall after it.
Step run_step(const char* name, const std::function<void()>& act,
              const std::function<bool()>& done) {
    morvelin::bench::StallSampler::get().mark(name);
    QElapsedTimer clock;
    clock.start();
    act();
    // The call runs outside the event loop, where the wait below cannot see it, so its own time is
    // taken here.
    const double call_ms = clock.nsecsElapsed() / 1e6;
    Step step;
    step.stall = longest_stall_until(done, 120000, 150);
    // The 150 passed to the wait is taken off the total again, so the two numbers must change
    // together: 1,150 ms on the clock gives 1,000 ms.
    step.until_done_ms = clock.nsecsElapsed() / 1e6 - 150.0;
    // A call that blocks for 20 ms followed by a longest stall of 5 ms counts as 20 ms. The other
    // two fields get -1 because the call has no values for them.
    if (call_ms > step.stall.ms) step.stall = Stall{call_ms, -1.0, -1.0};
    return step;
}

void print_step(const char* name, const Step& step) {
    std::printf("  %-26s longest stall %8.2f ms  (%.2f x a frame)\n", name, step.stall.ms,
                step.stall.ms / kFrameMs);
}

} // namespace

int main(int argc, char** argv) {
    env();
    QApplication app(argc, argv);
    // Text that is not a number becomes 0, which skips every M3U length and leaves only the other
    // lists; 5000 runs the 1,000-link list alone.
    const int largest = argc > 1 ? QString(argv[1]).toInt() : 100000;
    morvelin::bench::StallSampler::get().start();

    // The lock guards the served bytes, which the loop below replaces and the server's handler
    // reads. Both are declared before the server because its handler refers to them, so they
    // outlive it.
    QMutex lock;
    QByteArray served;
    // The reply is the current list whatever the request asks for, so changing the served bytes is
    // enough to switch lengths under one address.
    StubHttpServer server([&](const HttpRequest&) {
        QMutexLocker locked(&lock);
        HttpResponse reply;
        reply.content_type = "audio/x-mpegurl";
        reply.body = served;
        return reply;
    });
    ScriptedConsole console;
    QString error;
    if (!console.open(&error)) {
        std::fprintf(stderr, "console: %s\n", qPrintable(error));
        return 1;
    }
    MainWindow& w = console.window();
    w.show();
    // The result is dropped: this gives the window time to finish its opening work before the
    // first measured step.
    longest_stall_until({}, 0, 500);
    DjListView* view = w.dj_list;

    for (const int links : {1000, 10000, 100000}) {
        // Leaving the loop is right only while the lengths are in rising order.
        if (links > largest) break;
        const QByteArray body = m3u(links);
        {
            // The lock is held for this block alone. The handler takes the same lock, so keeping
            // it through the import would hold up the reply.
            QMutexLocker locked(&lock);
            served = body;
        }
        parse_alone_ms(body); // warm-up
        std::vector<double> alone;
        for (int i = 0; i < 3; ++i)
            alone.push_back(parse_alone_ms(body));
        std::sort(alone.begin(), alone.end());
        // The middle of three sorted times is the median, so one slow or fast run does not set the
        // figure.
        const double parse_ms = alone[1];

        // The import counts rows in the view, so it must start with no filter text and no songs
        // left over. The short wait after the clear keeps that work out of the import's stall.
        w.dj_search->clear();
        w._clear_dj();
        longest_stall_until({}, 0, 200);
        // The import step compares the status bar with this whole text, so it must change together
        // with the window's message; otherwise the step does not see its end.
        const QString added = QStringLiteral("Added %1 tracks from M3U").arg(links);

        std::printf("M3U of %d links (%lld bytes)\n", links, static_cast<long long>(body.size()));
        // The step needs both the full number of rows and the final message, so rows shown before
        // the message do not end it early.
        const Step import = run_step(
            "import", [&] { w._process_url_addition(server.base_url() + "/list.m3u", QString()); },
            [&] { return view->row_count() == links && w.status->currentMessage() == added; });
        print_step("ADD URL to rows", import);
        // An import of 300 ms beside a parse of 100 ms prints 3.00 x; what lies above 1 is
        // download, hand-over and drawing.
        std::printf("  %-26s %8.1f ms  (parse alone %.1f ms: %.2f x)\n", "time until rows show",
                    import.until_done_ms, parse_ms, import.until_done_ms / parse_ms);

        print_step("redraw", run_step(
                                 "redraw", [&] { w._refresh_dj_list(); },
                                 [&] { return !view->filtering(); }));
        print_step("filter typed",
                   run_step(
                       "filter", [&] { w.dj_search->setText(QStringLiteral("777")); },
                       [&] { return !view->filtering(); }));
        // This removes the text typed in the step before, so the scroll and the move below work on
        // the whole list.
        print_step("filter cleared", run_step(
                                         "unfilter", [&] { w.dj_search->clear(); },
                                         [&] { return !view->filtering(); }));
        QScrollBar* bar = view->verticalScrollBar();
        print_step("scroll to the end and back", run_step(
                                                     "scroll",
                                                     [&] {
                                                         // Both jumps are made in one call. With a maximum of
                                                         // 900 the bar ends at 450, in the middle of the
                                                         // list.
                                                         bar->setValue(bar->maximum());
                                                         bar->setValue(bar->maximum() / 2);
                                                     },
                                                     [] { return true; }));
        print_step("select near the end, Up",
                   run_step(
                       "move",
                       [&] {
                           // Rows count from 0, so with 1,000 links this selects row 998, the last
                           // but one. One click on Up must leave row 997 selected, which is what
                           // the condition waits for.
                           w._dj_select_row(links - 2);
                           w.btn_dj_up->click();
                       },
                       [&] { return w.selected_dj_song_index() == links - 3; }));
        // This also leaves the list empty for the next length.
        print_step("Clear",
                   run_step(
                       "clear", [&] { w._clear_dj(); }, [&] { return view->row_count() == 0; }));
    }

    std::printf("other lists at ten times their usual length\n");
    for (int i = 0; i < 500; ++i) {
        const ordered_json entry{{"title", QStringLiteral("Song %1").arg(i).toStdString()},
                                 {"artist", "Band"},
                                 {"path", QStringLiteral("/music/%1.mp3").arg(i).toStdString()},
                                 {"source", "local"},
                                 {"timestamp", 1700000000 + i}};
        // The entries go straight into the store's lists, outside the timed part; the step below
        // then has the window load them.
        w.config->dj_history.push_back(entry);
        w.config->karaoke_history.push_back(entry);
    }
    print_step("histories, 500 each",
               run_step(
                   "histories", [&] { w._load_histories(); }, [] { return true; }));
    // One link fills the id, both addresses and the path. For the site it carries the row number
    // padded to 11 digits, so row 7 ends in 00000000007 and no two rows share a link.
    const auto result_rows = [](int count, bool local) {
        QVariantList rows;
        for (int i = 0; i < count; ++i) {
            const QString link = local ? QStringLiteral("/videos/Clip %1.mp4").arg(i)
                                       : QStringLiteral("https://www.youtube.com/watch?v=%1")
                                             .arg(i, 11, 10, QLatin1Char('0'));
            rows << QVariantMap{{"id", link},         {"title", QStringLiteral("Clip %1").arg(i)},
                                {"uploader", "Band"}, {"duration", 200},
                                {"url", link},        {"webpage_url", link},
                                {"path", link},       {"is_local", local}};
        }
        return rows;
    };
    print_step("video-site results, 150", run_step(
                                              "site results",
                                              [&] {
                                                  w.yt_search_results = result_rows(150, false);
                                                  w._update_yt_table();
                                              },
                                              [] { return true; }));
    print_step("LOCAL video search, 8000", run_step(
                                               "local results",
                                               [&] {
                                                   // The assignment replaces the 150 site results. The
                                                   // 8,000 rows are built inside the step, so its call
                                                   // time includes making them as well as filling the
                                                   // table.
                                                   w.yt_search_results = result_rows(8000, true);
                                                   w._update_yt_table();
                                               },
                                               [] { return true; }));
    for (int i = 0; i < 200; ++i) {
        // Each singer has a name of their own and one queued song, so this step grows with the
        // number of singers and not with long song lists.
        SingerPtr singer = Singer::make(QStringLiteral("Singer %1").arg(i));
        singer->songs.push_back(ordered_json{{"title", "Song"}, {"path", "/k/song.mp4"}});
        w.config->singers.push_back(singer);
    }
    print_step("karaoke queue, 200 singers",
               run_step(
                   "karaoke", [&] { w._load_karaoke(); }, [] { return true; }));
    console.close();
    // The exit code does not depend on the stalls: a run over the target is seen only in the
    // printed figures.
    return 0;
}
