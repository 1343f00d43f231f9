// The QR picture builder's cost on the GUI thread: a tablet link at the overlay's size and at
// the tablet-link dialog's size, and a long link near the top of the versions the links need.
// Run under a display: xvfb-run -a build/bench/bench_qr [rounds]
#include "core/qr.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    morvelin::test::env();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 200;
    const QString tablet = QStringLiteral("https://example.org/k/7F3A9C21?session=ab12cd34ef56");
    const QString long_link = tablet + QStringLiteral("&pad=") + QString(400, QLatin1Char('x'));

    struct Case {
        const char* name;
        QString text;
        int size;
    };
    for (const Case& c :
         {Case{"tablet link, 180 px", tablet, 180}, Case{"tablet link, 128 px", tablet, 128},
          Case{"long link, 600 px", long_link, 600}}) {
        QVector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            const QPixmap p = morvelin::make_qr_qpixmap(c.text, c.size);
            ms << t.nsecsElapsed() / 1e6;
            if (p.isNull()) return 1;
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%-22s median %.3f ms  p95 %.3f ms  max %.3f ms\n", c.name, ms[ms.size() / 2],
                    ms[int(ms.size() * 0.95)], ms.back());
    }
    return 0;
}
