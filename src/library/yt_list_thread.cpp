#include "library/yt_list_thread.h"

#include "core/crash_guard.h"

namespace morvelin {

YTListThread::YTListThread(const QString& link, QObject* parent) : QThread(parent), link(link) {}

YTListThread::~YTListThread() {
    requestInterruption();
    wait();
}

void YTListThread::run() {
    YtListing listing;
    try {
        listing = list_video_site_link(link, [this] { return isInterruptionRequested(); });
    } catch (...) {
        listing = YtListing{};
        listing.error = describe_failure(std::current_exception()).text;
    }
    _post(listing);
}

void YTListThread::_post(const YtListing& listing) {
    // Queued to this object, which lives on the thread that made it: a worker deleted first
    // takes its report with it.
    QMetaObject::invokeMethod(
        this,
        [this, listing] {
            if (listing.ok)
                Q_EMIT finished_ok(listing.entries, listing.title);
            else
                Q_EMIT failed(listing.error.isEmpty() ? QStringLiteral("listing failed")
                                                      : listing.error);
        },
        Qt::QueuedConnection);
}

} // namespace morvelin
