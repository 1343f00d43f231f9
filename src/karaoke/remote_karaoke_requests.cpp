/*
 * Turns a queue reply into requests that can become singers, and derives the machine identifier
 * for the service. A reply is first read leniently into items of plain text, whatever key names or
 * number types it used. sort_tablet_requests then cleans each item, checks its link and sorts it
 * into accepted, acknowledged or dropped. The only state is the caller's set of seen ids, which
 * has to be kept from one poll to the next for repeats to be recognised.
 */
#include "karaoke/remote_karaoke_requests.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <initializer_list>

#include "core/media_cache.h"
#include "core/settings.h"

namespace morvelin {

namespace {

using json = nlohmann::ordered_json;

// Numbers become their digits, so an id sent as 42 equals one sent as "42". Booleans, null, arrays
// and objects give "", which first_text treats like a missing key.
QString text_of(const json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    if (value.is_number()) return QString::fromStdString(value.dump());
    return {};
}

// The first present and non-empty key of `keys`.
QString first_text(const json& object, std::initializer_list<const char*> keys) {
    // The order of the keys is their priority, but an empty value does not block a later one:
    // {"id": null, "request_id": 7} gives "7".
    for (const char* key : keys) {
        auto it = object.find(key);
        if (it == object.end()) continue;
        QString text = text_of(*it);
        if (!text.isEmpty()) return text;
    }
    return {};
}

// Compares without regard to case, so "Singer" passes; the item keeps the spelling it came with.
bool kept_kind(const QString& kind) {
    const QString lower = kind.toLower();
    return lower == QLatin1String("karaoke") || lower == QLatin1String("singer");
}

QString or_default(const QString& text, const QString& fallback) {
    return text.isEmpty() ? fallback : text;
}

} // namespace

RemoteQueueItem remote_queue_item_from_json(const json& object) {
    RemoteQueueItem item;
    // A value that is not an object gives an item whose kind is empty too, unlike an object
    // without a kind, which counts as karaoke.
    if (!object.is_object()) return item;
    item.kind = or_default(first_text(object, {"type", "kind"}), QStringLiteral("karaoke"));
    item.request_id = first_text(object, {"id", "request_id"});
    item.singer = first_text(object, {"singer_name", "singer", "name"});
    item.title = first_text(object, {"title", "song", "song_title"});
    item.artist = first_text(object, {"artist", "uploader"});
    item.link = first_text(object, {"youtube_url", "webpage_url", "url", "path"});
    item.video_id = first_text(object, {"video_id"});
    return item;
}

QList<RemoteQueueItem> remote_queue_items_from_reply(const json& reply) {
    // Starts as an empty array, so a reply of any other shape, such as a string or a number, ends
    // as no requests instead of an error.
    json list = json::array();
    if (reply.is_object()) {
        auto it = reply.find("items");
        // A null "items" falls through to "requests", but an empty array does not: it is a valid
        // answer that nothing is waiting.
        if (it == reply.end() || it->is_null()) it = reply.find("requests");
        if (it != reply.end()) {
            if (it->is_array())
                list = *it;
            else if (it->is_object())
                list.push_back(*it);
        }
    } else if (reply.is_array()) {
        list = reply;
    }
    QList<RemoteQueueItem> items;
    for (const json& entry : list) {
        if (!entry.is_object()) continue;
        RemoteQueueItem item = remote_queue_item_from_json(entry);
        if (kept_kind(item.kind)) items.append(item);
    }
    return items;
}

// Unwanted characters are removed without a space in their place, so "A", a line break and "B"
// become "AB". Trimming comes last, since a removal can leave spaces at the ends.
QString remote_plain_text(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // C0 and C1 controls, and the bidirectional overrides that reorder what a label shows.
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || (u >= 0x202a && u <= 0x202e) ||
            (u >= 0x2066 && u <= 0x2069))
            continue;
        out.append(c);
    }
    return out.trimmed();
}

QString app_machine_id(const QByteArray& machine_id) {
    // Hashing an empty id would give every such machine the same identifier, so it stays empty.
    if (machine_id.isEmpty()) return {};
    // Other programs on this machine that send its id somewhere get another value from it.
    static const QByteArray key = QByteArrayLiteral("morvelin-dadaziv-uz/remote-karaoke/hw-id/1");
    // The hash is 64 hex digits, of which the first 32 (128 bits) are kept. Changing the key, the
    // hash or this length gives every machine a new identifier.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(machine_id, key, QCryptographicHash::Sha256)
            .toHex()
            .left(32));
}

// Also serves as the validity test for ids: "abc" is too short and gives "", which
// sort_tablet_requests relies on to leave such an id out of an entry.
QString remote_watch_link(const QString& video_id) {
    static const QRegularExpression id_form(QStringLiteral("^[A-Za-z0-9_-]{6,20}$"));
    if (!id_form.match(video_id).hasMatch()) return {};
    return QStringLiteral("https://www.%1/watch?v=%2").arg(settings::video_site_domain(), video_id);
}

TabletRequestBatch sort_tablet_requests(const QList<RemoteQueueItem>& items,
                                        QSet<QString>& seen_ids) {
    TabletRequestBatch batch;
    for (const RemoteQueueItem& item : items) {
        // An id made up of nothing but control characters and spaces becomes "" here, and its
        // request is then treated as one without an id.
        const QString id = remote_plain_text(item.request_id);
        // Covers repeats from earlier polls and within this list. Acknowledging again lets the
        // service drop a request whose first acknowledgement did not reach it.
        if (!id.isEmpty() && seen_ids.contains(id)) {
            batch.ack_ids.append(id);
            continue;
        }
        // A request without an id cannot be acknowledged, so the service sends it at every poll:
        // it is known by what it asks for. The control character keeps these apart from ids,
        // which never hold one.
        const QString content_key =
            id.isEmpty() ? QStringList{QStringLiteral("\x01"), item.singer, item.title,
                                       item.artist, item.link, item.video_id}
                               .join(QChar(0x1f))
                         : QString();
        // Unlike a repeated id, this repeat leaves no trace in the batch: there is nothing to
        // acknowledge, and a log line would return at every poll.
        if (!content_key.isEmpty() && seen_ids.contains(content_key)) continue;
        TabletRequest request;
        request.request_id = id;
        request.singer = or_default(remote_plain_text(item.singer), QStringLiteral("Cliente"));
        request.title = or_default(remote_plain_text(item.title), QStringLiteral("Karaoke"));
        request.artist = or_default(remote_plain_text(item.artist), QStringLiteral("YouTube"));
        request.video_id = item.video_id.trimmed();
        QString link = item.link.trimmed();
        // The video id is a fallback only. A link that was sent is used even if the check below
        // then rejects it.
        if (link.isEmpty() && !request.video_id.isEmpty())
            link = remote_watch_link(request.video_id);
        // A dropped request is acknowledged but not added to the seen ids, so if the service sends
        // it again it is checked and logged again.
        if (link.isEmpty() || !is_video_site_item_link(link)) {
            if (!id.isEmpty()) batch.ack_ids.append(id);
            batch.log_lines.append(
                QStringLiteral("[REMOTE K] dropped request %1: no video-site link")
                    .arg(id.isEmpty() ? QStringLiteral("(no id)") : id));
            continue;
        }
        // A link-built id must itself be a safe id; one that is not is left out of the entry.
        if (remote_watch_link(request.video_id).isEmpty()) request.video_id.clear();
        request.link = link;
        // Marked as seen only now that every check has passed, so the set holds just what became a
        // singer.
        if (!id.isEmpty()) {
            seen_ids.insert(id);
            batch.ack_ids.append(id);
        } else {
            seen_ids.insert(content_key);
        }
        batch.accepted.append(request);
    }
    return batch;
}

} // namespace morvelin
