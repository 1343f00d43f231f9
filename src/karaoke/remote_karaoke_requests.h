#pragma once
// Tablet requests of the remote karaoke service: reading them from a queue reply and deciding
// which become singers, which are only acknowledged and which are dropped.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace morvelin {

// One pending tablet request as the service sent it; each field is the first present,
// non-empty key of its list, as text.
struct RemoteQueueItem {
    QString kind; // "karaoke" when the reply names none
    QString request_id;
    QString singer;
    QString title;
    QString artist;
    QString link;
    QString video_id;
};

RemoteQueueItem remote_queue_item_from_json(const nlohmann::ordered_json& object);

// The requests of a queue reply, in reply order: an object's "items" (else "requests"), a single
// object counting as a list of one, or a list reply itself; only karaoke and singer kinds.
QList<RemoteQueueItem> remote_queue_items_from_reply(const nlohmann::ordered_json& reply);

// Outside text made safe for any widget and log line: control characters removed, trimmed.
QString remote_plain_text(const QString& text);

// The machine identifier the web service gets: a keyed hash of the machine's own id, the same on
// every run of this machine, from which the machine's id cannot be read back. "" for "".
QString app_machine_id(const QByteArray& machine_id);

// A request checked and ready to become a singer.
struct TabletRequest {
    QString request_id; // "" when the request had none
    QString singer;
    QString title;
    QString artist;
    QString link; // a video-site item link
    QString video_id;
};

struct TabletRequestBatch {
    QList<TabletRequest> accepted;
    QStringList ack_ids;   // accepted, already seen and dropped requests that have an id
    QStringList log_lines; // one per dropped request
};

// The watch-page link of a video id, or "" when the id is not one ([A-Za-z0-9_-]{6,20}).
QString remote_watch_link(const QString& video_id);

// Sorts one poll's requests. `seen_ids` are the ids turned into singers earlier in this run;
// the ids accepted here are added to it, and for a request without an id a key of its content,
// so that it becomes a singer once.
TabletRequestBatch sort_tablet_requests(const QList<RemoteQueueItem>& items,
                                        QSet<QString>& seen_ids);

} // namespace morvelin
