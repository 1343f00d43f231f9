#pragma once
// YTListThread: lists one video-site playlist or channel link through yt-dlp off the GUI thread
// and reports its videos, or the failure, on the thread that made it.

#include "library/import_rules.h"

#include <QString>
#include <QThread>
#include <vector>

namespace morvelin {

// One worker per listing, started once; it reports exactly one of `finished_ok` or `failed`,
// both emitted on the thread that made it. An interruption request ends the yt-dlp run at once.
class YTListThread : public QThread {
    Q_OBJECT
public:
    explicit YTListThread(const QString& link, QObject* parent = nullptr);
    ~YTListThread() override;

    const QString link;

Q_SIGNALS:
    // The videos in list order and the list's title (or "").
    void finished_ok(const std::vector<morvelin::ListEntry>& entries, const QString& title);
    void failed(const QString& message);

protected:
    void run() override;

private:
    void _post(const YtListing& listing);
};

} // namespace morvelin
