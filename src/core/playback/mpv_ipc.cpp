/*
 * Translates between QVariant values and mpv's line-based JSON protocol, and decides which targets
 * may be loaded. A command list becomes one text line in mpv_request_line; received bytes are cut
 * into lines by take_line, and judge_mpv_line matches a line to the request waiting for it.
 * Nothing is kept between calls: the caller owns the receive buffer and the request ids. The two
 * converters call themselves for nested lists and maps.
 */
#include "core/playback/mpv_ipc.h"

#include "core/json_reader.h"

#include <QRegularExpression>
#include <QStringList>
#include <QVariantMap>

namespace morvelin {

ordered_json variant_to_json(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QByteArray:
        return value.toByteArray().toStdString();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        ordered_json out = ordered_json::array();
        for (const QVariant& item : value.toList())
            out.push_back(variant_to_json(item));
        return out;
    }
    case QMetaType::QVariantMap: {
        ordered_json out = ordered_json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out[it.key().toStdString()] = variant_to_json(it.value());
        return out;
    }
    // A type without a case above goes out as its toString() text, which is empty where Qt has no
    // text for it.
    default:
        return value.toString().toStdString();
    }
}

QVariant json_to_variant(const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::boolean:
        return value.get<bool>();
    case ordered_json::value_t::number_integer:
        return QVariant::fromValue<qlonglong>(value.get<qint64>());
    // JSON values keep signed and unsigned integers apart, so a caller must be ready for
    // qulonglong as well as qlonglong.
    case ordered_json::value_t::number_unsigned:
        return QVariant::fromValue<qulonglong>(value.get<quint64>());
    case ordered_json::value_t::number_float:
        return value.get<double>();
    case ordered_json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case ordered_json::value_t::array: {
        QVariantList out;
        for (const auto& item : value)
            out.append(json_to_variant(item));
        return out;
    }
    case ordered_json::value_t::object: {
        QVariantMap out;
        for (auto it = value.begin(); it != value.end(); ++it)
            out.insert(QString::fromStdString(it.key()), json_to_variant(it.value()));
        return out;
    }
    default:
        return {};
    }
}

// The words seek and 12.5 with id 7 give {"command":["seek",12.5],"request_id":7}; the "async" key
// is added only when asked for.
QByteArray mpv_request_line(const QVariantList& words, qint64 request_id, bool async) {
    ordered_json request = ordered_json::object();
    ordered_json command = ordered_json::array();
    for (const QVariant& word : words)
        command.push_back(variant_to_json(word));
    request["command"] = std::move(command);
    request["request_id"] = request_id;
    if (async) request["async"] = true;
    // Invalid UTF-8 cannot come from a QString, but a QByteArray word could carry it.
    const std::string text = request.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return QByteArray::fromStdString(text) + '\n';
}

MpvLineVerdict judge_mpv_line(const QByteArray& line, qint64 request_id) {
    MpvLineVerdict verdict;
    if (line.trimmed().isEmpty()) return verdict;
    const ordered_json message = parse_json(line, JsonBounds::player_reply()).value;
    if (!message.is_object() || message.contains("event")) return verdict;
    const auto id = message.find("request_id");
    // is_number_integer() holds for unsigned values too, so an id stored either way is compared.
    if (id == message.end() || !id->is_number_integer() || id->get<qint64>() != request_id)
        return verdict;
    verdict.is_reply = true;
    const auto error = message.find("error");
    // A reply without "error" counts as a success. An error reply still has is_reply set, so the
    // waiting request ends instead of running into its timeout.
    if (error != message.end() && !(error->is_string() && error->get<std::string>() == "success"))
        return verdict;
    const auto data = message.find("data");
    if (data != message.end()) verdict.data = json_to_variant(*data);
    return verdict;
}

// Without a newline the buffer stays as it is, so a half-received line waits for its rest.
// "ab\ncd" gives "ab" and leaves "cd"; a blank line gives an empty array, not nullopt.
std::optional<QByteArray> take_line(QByteArray& buffer) {
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) return std::nullopt;
    QByteArray line = buffer.left(end);
    buffer.remove(0, end + 1);
    return line;
}

bool mpv_loadable_target(const QString& target) {
    if (target.trimmed().isEmpty()) return false;
    // mpv takes whatever stands before a "://" as a protocol name, so a text with "://" that is
    // not one of the allowed schemes is refused. A Windows drive letter ("C:\...") has no "//".
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*)://"));
    const QRegularExpressionMatch match = scheme.match(target);
    if (!match.hasMatch()) return !target.contains(QLatin1String("://"));
    const QString name = match.captured(1).toLower();
    // "ytdl://" hands an http(s) page straight to the ytdl hook; nothing else may follow it.
    if (name == QLatin1String("ytdl")) {
        const QString rest = target.mid(match.capturedLength());
        return rest.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
               rest.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    }
    return name == QLatin1String("http") || name == QLatin1String("https") ||
           name == QLatin1String("file");
}

} // namespace morvelin
