/*
 * Lists library folders and turns paths and song fields into the texts and groups shown for them.
 * normalize_fs_path gives roots, listed folders and song parents one spelling, so that they can be
 * compared as text. list_dir_entries reads a folder with for_each_typed_entry and falls back to
 * plain_listing only when that cannot open it; neither sorts its result. Between calls the code
 * keeps nothing but constant extension tables, built on first use.
 */
#include "library/library_rules.h"

#include "core/text_utils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <cmath>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace morvelin {

namespace {

// Both iterators must come from one container, which holds because library_media_extensions
// returns a reference to its single static list.
const QSet<QString>& media_set() {
    static const QSet<QString> set(library_media_extensions().cbegin(),
                                   library_media_extensions().cend());
    return set;
}

// Accepts an extension with or without its dot: "MP3" and ".mp3" both give ".mp3". Empty text
// would become ".", so the callers rule it out first.
QString dotted_lower(const QString& ext) {
    const QString lower = ext.toLower();
    return lower.startsWith(QLatin1Char('.')) ? lower : QLatin1Char('.') + lower;
}

QString join_path(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator()))
        return folder + name;
    return folder + QDir::separator() + name;
}

// The plain fall-back listing: names only, each tested (following links).
std::optional<std::vector<LibraryEntry>> plain_listing(const QString& folder, QString* failure) {
    std::vector<LibraryEntry> entries;
#ifndef Q_OS_WIN
    const QByteArray encoded = QFile::encodeName(folder);
    DIR* dir = opendir(encoded.constData());
    if (!dir) {
        *failure = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    const int fd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '\0' || name[0] == '.') continue;
        struct stat st;
        // Flag 0 makes fstatat follow links, so a link to a folder is listed as a folder; an entry
        // that cannot be examined, such as a dangling link, is skipped.
        if (fstatat(fd, name, &st, 0) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        const QString decoded = QFile::decodeName(name);
        entries.push_back({decoded, join_path(folder, decoded), S_ISDIR(st.st_mode)});
    }
    closedir(dir);
#else
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) {
        *failure = QStringLiteral("cannot open the folder");
        return std::nullopt;
    }
    const QStringList names = dir.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) continue;
        const QString path = join_path(folder, name);
        const QFileInfo entry(path);
        if (entry.isDir())
            entries.push_back({name, path, true});
        else if (entry.isFile())
            entries.push_back({name, path, false});
    }
#endif
    return entries;
}

} // namespace

const QStringList& library_media_extensions() {
    static const QStringList list = {
        QStringLiteral(".aac"),  QStringLiteral(".avi"),  QStringLiteral(".m4a"),
        QStringLiteral(".mka"),  QStringLiteral(".mkv"),  QStringLiteral(".mov"),
        QStringLiteral(".mp3"),  QStringLiteral(".mp4"),  QStringLiteral(".mpg"),
        QStringLiteral(".ogg"),  QStringLiteral(".ogv"),  QStringLiteral(".wav"),
        QStringLiteral(".wma"),  QStringLiteral(".flac"), QStringLiteral(".mpeg"),
        QStringLiteral(".opus"), QStringLiteral(".webm")};
    return list;
}

bool is_library_media_extension(const QString& ext) {
    return !ext.isEmpty() && media_set().contains(dotted_lower(ext));
}

bool is_library_audio_extension(const QString& ext) {
    static const QSet<QString> audio = {
        QStringLiteral(".aac"), QStringLiteral(".m4a"),  QStringLiteral(".mka"),
        QStringLiteral(".mp3"), QStringLiteral(".ogg"),  QStringLiteral(".wav"),
        QStringLiteral(".wma"), QStringLiteral(".flac"), QStringLiteral(".opus")};
    return !ext.isEmpty() && audio.contains(dotted_lower(ext));
}

// Stops as soon as the answer is known, so a huge folder is not walked to its end. With count 2
// and three entries, the third pass finds seen at 2 and a name still waiting, and returns true.
// Dot names count here, though the listings skip them; a folder that cannot be read gives false.
bool folder_has_more_entries_than(const QString& folder, int count) {
    QDirIterator names(folder,
                       QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (int seen = 0; names.hasNext(); ++seen) {
        if (seen >= count) return true;
        names.next();
    }
    return false;
}

QString normalize_fs_path(const QString& path) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) return trimmed;
    QString cleaned = QDir::toNativeSeparators(QDir::cleanPath(trimmed));
#ifdef Q_OS_MACOS
    // Composed and decomposed spellings of an accented name would otherwise be different texts for
    // one folder, and comparisons made on the result would miss.
    cleaned = cleaned.normalized(QString::NormalizationForm_C);
#endif
    return cleaned;
}

QStringList existing_library_roots(const QStringList& roots) {
    QStringList out;
    for (const QString& root : roots) {
        const QString path = normalize_fs_path(root);
        // Duplicates are found after normalising, so "/music" and "/music/" give one root, at the
        // place of the first.
        if (path.isEmpty() || out.contains(path)) continue;
        if (QFileInfo(path).isDir()) out << path;
    }
    return out;
}

// Hands each visible folder and regular file to visit, without following links. A false from visit
// ends the walk early but still counts as success; a false return means the folder could not be
// opened, and failure, which may be null, then gets the reason.
bool for_each_typed_entry(const QString& folder,
                          const std::function<bool(const QString& name, bool is_dir)>& visit,
                          QString* failure) {
#ifndef Q_OS_WIN
    const QByteArray encoded = QFile::encodeName(folder);
    DIR* dir = opendir(encoded.constData());
    if (!dir) {
        if (failure) *failure = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int fd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '\0' || name[0] == '.') continue;
        unsigned char type = entry->d_type;
        // Some file systems leave the type unset, and only then is a stat paid for. DT_LNK here
        // stands for everything that is neither folder nor regular file, so the test below drops
        // it.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type != DT_DIR && type != DT_REG) continue;
        if (!visit(QFile::decodeName(name), type == DT_DIR)) break;
    }
    closedir(dir);
    return true;
#else
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) {
        if (failure) *failure = QStringLiteral("cannot open the folder");
        return false;
    }
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot,
                                                   QDir::Unsorted)) {
        if (info.fileName().startsWith(QLatin1Char('.')) || info.isSymLink()) continue;
        if (!visit(info.fileName(), info.isDir())) break;
    }
    return true;
#endif
}

std::optional<std::vector<LibraryEntry>> list_dir_entries(const QString& folder_text,
                                                          QString* failure) {
    const QString folder = normalize_fs_path(folder_text);
    if (folder.isEmpty()) return std::vector<LibraryEntry>{};
    std::vector<LibraryEntry> entries;
    QString first;
    const bool listed = for_each_typed_entry(
        folder,
        [&](const QString& name, bool is_dir) {
            entries.push_back({name, join_path(folder, name), is_dir});
            return true;
        },
        &first);
    if (listed) return entries;
    QString second;
    // plain_listing writes its reason without testing the pointer, so it gets a local text. If it
    // succeeds, the first reason is discarded; only when both attempts fail does the caller
    // receive the two joined.
    if (auto plain = plain_listing(folder, &second)) return plain;
    if (failure) *failure = QStringLiteral("scandir=%1 | listdir=%2").arg(first, second);
    return std::nullopt;
}

// A dot in first place is part of the name: ".mp3" stays whole, while "a.b.mp3" gives "a.b".
QString file_stem(const QString& name) {
    const QString base = QFileInfo(name).fileName();
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? base.left(dot) : base;
}

QString type_column_text(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // ".hidden", "name" and "name." have no usable extension and show as FILE.
    if (dot <= 0 || dot == name.size() - 1) return QStringLiteral("FILE");
    return name.mid(dot + 1).toUpper();
}

// Fractions are cut, not rounded, and minutes run past 60: 125.9 gives "2:05", 3725 gives "62:05".
// A positive length under one second is "0:00", not none_text.
QString minutes_seconds_text(double seconds, const QString& none_text) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return none_text;
    const qint64 whole = static_cast<qint64>(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

SavedSongsView saved_songs_view(const std::vector<SongPtr>& songs, const QString& resource_dir) {
    SavedSongsView view;
    const QString resources = normalize_fs_path(resource_dir);
    // Keyed by (lower-case name, name): groups are per name, sorted by lower-case name.
    QMap<std::pair<QString, QString>, std::vector<SongPtr>> by_name;
    // Walking backwards puts the last song of the vector first, both in the loose list and within
    // its group.
    for (auto it = songs.rbegin(); it != songs.rend(); ++it) {
        const SongPtr& song = *it;
        if (!song) continue;
        const QString source = song->source.isEmpty() ? QStringLiteral("local") : song->source;
        if (source == QLatin1String("auto_dj") || source == QLatin1String("auto_history") ||
            source == QLatin1String("youtube"))
            continue;
        if (song->path.isEmpty() || song->path.startsWith(QLatin1String("http"))) continue;
        const QString parent = normalize_fs_path(QFileInfo(song->path).path());
        if (!resources.isEmpty() && parent == resources) {
            view.loose.push_back(song);
            continue;
        }
        // Only the last folder name makes the group, so songs in "/a/Rock" and "/b/Rock" share
        // one, while "Rock" and "rock" stay apart. A root folder has no such name and uses its
        // path.
        QString name = QFileInfo(parent).fileName();
        if (name.isEmpty()) name = parent;
        by_name[{name.toLower(), name}].push_back(song);
    }
    for (auto it = by_name.begin(); it != by_name.end(); ++it)
        view.groups.emplace_back(it.key().second, std::move(it.value()));
    return view;
}

QStringList saved_song_row_texts(const Song& song, bool exists) {
    QString title = song.title;
    if (title.isEmpty()) title = file_stem(song.path);
    QString first =
        QStringLiteral("  ") + truncate_code_points(strip_control_characters(title), 30);
    // The marks are appended after the cut to 30, so a long title cannot push them out.
    if (song.has_cdg) first += QStringLiteral(" [CD+G]");
    if (!exists) first += QStringLiteral(" [OFFLINE]");
    const double bpm = round_half_even(song.bpm);
    return {first, truncate_code_points(strip_control_characters(song.artist), 15),
            song.bpm > 0.0 && std::isfinite(song.bpm) ? QString::number(bpm, 'f', 0)
                                                      : QStringLiteral("---"),
            song.key.isEmpty() ? QStringLiteral("---") : strip_control_characters(song.key),
            minutes_seconds_text(song.duration, QStringLiteral("--:--"))};
}

} // namespace morvelin
