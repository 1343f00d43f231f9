/*
 * Moves JSON values between memory and files, reporting failure through return values and error
 * strings. Writing goes one way: a value becomes bytes, and the bytes go into a temporary file
 * that replaces the target only on commit. Reading tests the cheap things first (existence, kind,
 * opening, size) and only then loads and parses the bytes. When the parse fails, the damaged bytes
 * are copied aside, and a copy kept earlier is reused if it matches.
 */
#include "core/json_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace morvelin {

// The replace handler swaps invalid UTF-8 inside strings for the replacement character; the
// library's default would throw here, and one bad byte would cost the whole save.
QByteArray dump_json(const ordered_json& value, int indent, bool ensure_ascii) {
    const std::string text =
        value.dump(indent, ' ', ensure_ascii, nlohmann::json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

bool write_file_atomic(const QString& path, const QByteArray& bytes, QString* error) {
    // The result is not looked at: a folder that could not be made shows up as the failed open
    // below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // A short count, as on a full disk, is a failure too. Nothing is committed then, so the file
    // at the path keeps its old content.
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

// A copy already kept of the same bytes, so a file that stays damaged over many starts is kept
// once and not once per start.
static QString identical_copy(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    const QFileInfoList kept =
        info.dir().entryInfoList({info.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
    for (const QFileInfo& copy : kept) {
        // Comparing sizes first spares reading copies that cannot match.
        if (copy.size() != bytes.size()) continue;
        QFile file(copy.filePath());
        if (file.open(QIODevice::ReadOnly) && file.readAll() == bytes) return copy.filePath();
    }
    return {};
}

QString keep_corrupt_copy(const QString& path) {
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = source.readAll();
    source.close();
    const QString existing = identical_copy(path, bytes);
    if (!existing.isEmpty()) return existing;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString copy = path + QStringLiteral(".corrupt-") + stamp;
    // A second damaged file within the same second finds the stamped name taken and gets "-1" at
    // its end, the next one "-2".
    for (int n = 1; QFileInfo::exists(copy); ++n)
        copy = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    return QFile::copy(path, copy) ? copy : QString();
}

JsonReadResult read_json_file(const QString& path) {
    JsonReadResult result;
    QFile file(path);
    if (!file.exists()) {
        result.status = JsonReadStatus::Missing;
        return result;
    }
    // From here each early return means Corrupt; only a successful parse changes it. A folder, an
    // unopenable file or an oversized one is reported without a kept copy.
    result.status = JsonReadStatus::Corrupt;
    if (!QFileInfo(path).isFile()) {
        result.error = QStringLiteral("not a file");
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    const JsonBounds bounds = JsonBounds::state_file();
    // Checked before readAll, so an oversized file is never loaded. The bound is 256 * 1024 * 1024
    // = 268435456 bytes, and a file of exactly that size passes.
    if (file.size() > bounds.max_bytes) {
        result.error = QStringLiteral("file of %1 bytes is larger than the %2 allowed")
                           .arg(file.size())
                           .arg(bounds.max_bytes);
        return result;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    JsonParse parsed = parse_json(bytes, bounds);
    if (parsed.ok) {
        result.status = JsonReadStatus::Ok;
        result.value = std::move(parsed.value);
        return result;
    }
    result.error = parsed.error;
    result.kept_copy = keep_corrupt_copy(path);
    return result;
}

QString json_text_at(const ordered_json& map, const char* key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return {};
    // Borrowed by reference to avoid a copy, and passed on with its length, so a zero character
    // inside the text does not cut it short.
    const std::string& text = it->get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace morvelin
