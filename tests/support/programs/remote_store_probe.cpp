// Opens the remote karaoke store of a data folder against the session's credential store, as a
// fresh run of the console would, and reports what it found:
//   remote-store-probe <data dir> save <token> <session token>
//   remote-store-probe <data dir> load <wait ms>
// Each report is one "key=value" line on standard output.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "karaoke/remote_karaoke_store.h"

using namespace morvelin;

namespace {
void report(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) return 2;
    QElapsedTimer clock;
    clock.start();
    RemoteKaraokeStore store(args.at(1));
    report(QStringLiteral("constructed_ms=%1").arg(clock.elapsed()));
    report(QStringLiteral("signed_in_at_start=%1").arg(store.is_logged_in() ? 1 : 0));

    if (args.at(2) == QLatin1String("save") && args.size() >= 5) {
        QObject::connect(&store, &RemoteKaraokeStore::tokens_written, &app, [&](bool ok) {
            report(QStringLiteral("written=%1").arg(ok ? 1 : 0));
            app.quit();
        });
        store.data().token = args.at(3);
        store.data().session_token = args.at(4);
        store.data().user = QStringLiteral("probe");
        store.save();
        QTimer::singleShot(30000, &app, [&] {
            report(QStringLiteral("written=timeout"));
            app.quit();
        });
    } else {
        QObject::connect(&store, &RemoteKaraokeStore::tokens_restored, &app, [&] {
            report(QStringLiteral("restored_ms=%1 token=%2 session_token=%3")
                       .arg(clock.elapsed())
                       .arg(store.data().token, store.data().session_token));
        });
        QTimer::singleShot(args.at(3).toInt(), &app, [&] {
            report(QStringLiteral("signed_in=%1 pending=%2")
                       .arg(store.is_logged_in() ? 1 : 0)
                       .arg(store.tokens_pending() ? 1 : 0));
            app.quit();
        });
    }
    return app.exec();
}
