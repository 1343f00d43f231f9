#pragma once
// The status-bar texts shown while a test watched the bar. The console's background work (a
// playlist's or a tablet's video-site song downloading into the media cache, or failing to) puts
// its own text up at any moment, so a check asks whether a text was shown, not whether it is
// still shown.

#include <QList>
#include <QSignalSpy>
#include <QStringList>
#include <QVariant>

namespace morvelin::test {

// The texts `spy` (on QStatusBar::messageChanged) saw, in order.
inline QStringList shown(const QSignalSpy& spy) {
    QStringList texts;
    for (const QList<QVariant>& args : spy)
        texts << args.at(0).toString();
    return texts;
}

} // namespace morvelin::test
