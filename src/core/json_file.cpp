#include "core/json_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace morvelin {

QByteArray dump_json(const ordered_json& value, int indent, bool ensure_ascii) {
    const std::string text =
        value.dump(indent, ' ', ensure_ascii, nlohmann::json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

bool write_file_atomic(const QString& path, const QByteArray& bytes, QString* error) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool write_json_atomic(const QString& path, const ordered_json& value, int indent,
                       bool ensure_ascii, QString* error) {
    return write_file_atomic(path, dump_json(value, indent, ensure_ascii), error);
}

JsonReadResult read_json_file(const QString& path) {
    JsonReadResult result;
    QFile file(path);
    if (!file.exists()) {
        result.status = JsonReadStatus::Missing;
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = JsonReadStatus::Corrupt;
        result.error = file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    try {
        result.value = ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
        result.status = JsonReadStatus::Ok;
        return result;
    } catch (const std::exception& e) {
        result.status = JsonReadStatus::Corrupt;
        result.error = QString::fromUtf8(e.what());
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString copy = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 1; QFileInfo::exists(copy); ++n)
        copy = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    if (QFile::copy(path, copy))
        result.kept_copy = copy;
    return result;
}

QString json_text_at(const ordered_json& map, const char* key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return {};
    const std::string& text = it->get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace morvelin
