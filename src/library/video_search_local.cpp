/*
 * Reads folders from disk and turns their media files and subfolders into result rows, either one
 * level at a time or by a recursive word search. Both ways share list_folder() for order and
 * hidden names, and file_row_of() for rows, so a file looks the same whichever way it was found.
 * Paths pass through normalize_path() before they are compared or stored, and that text is what
 * identifies a file or folder. No state is kept between calls apart from the constant extension
 * list.
 */
#include "library/video_search_local.h"

#include "core/config_manager.h"
#include "core/text_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <vector>

namespace morvelin {

namespace {

// Keeps the dot, to match the extension list: "Song.Live.MP3" gives ".mp3". A name whose only dot
// comes first has no suffix.
QString lower_suffix(const QFileInfo& info) {
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

// ".cdg" is refused by name, so a partner file never gets a row of its own whatever the extension
// list holds.
bool is_listed_media(const QFileInfo& info) {
    const QString suffix = lower_suffix(info);
    return suffix != QLatin1String(".cdg") && video_search_extensions().contains(suffix);
}

// A root such as "/" has no last name part, which is when the fallback is used.
QString folder_name_or(const QString& folder, const QString& fallback) {
    const QString name = QFileInfo(folder).fileName();
    return name.isEmpty() ? fallback : name;
}

// A folder's entries sorted by lower-case name, hidden names left out. False when the folder
// cannot be read.
bool list_folder(const QString& folder, QFileInfoList* out) {
    QDir dir(folder);
    // An unreadable folder would otherwise list as empty, and the caller could not tell the two
    // apart.
    if (!dir.exists() || !dir.isReadable()) return false;
    // Hidden and system entries are asked for as well, so the leading dot tested below is the only
    // thing that hides a name.
    QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const QFileInfo& info) {
                                     return info.fileName().startsWith(QLatin1Char('.'));
                                 }),
                  entries.end());
    // Names that differ only in case compare equal, and the stable sort leaves them in the order
    // the disk gave.
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.fileName().toLower() < b.fileName().toLower();
    });
    *out = entries;
    return true;
}

// isDir() follows the link, so a link to a file is not matched and is still listed as a file.
bool is_link_to_folder(const QFileInfo& info) {
    return (info.isSymbolicLink() || info.isJunction()) && info.isDir();
}

// The path fills id, path, webpage_url and url alike, so code that reads a row's link gets the
// same text from whichever key it tries first.
SearchResultRow base_row(const QString& path, const QString& title, const QString& uploader) {
    SearchResultRow row;
    row.insert(QStringLiteral("id"), path);
    row.insert(QStringLiteral("title"), title);
    row.insert(QStringLiteral("path"), path);
    row.insert(QStringLiteral("webpage_url"), path);
    row.insert(QStringLiteral("url"), path);
    row.insert(QStringLiteral("uploader"), uploader);
    row.insert(QStringLiteral("is_local"), true);
    row.insert(QStringLiteral("is_dir"), false);
    row.insert(QStringLiteral("has_cdg"), false);
    row.insert(QStringLiteral("duration"), 0);
    return row;
}

SearchResultRow file_row_of(const QFileInfo& info, const QString& uploader) {
    const QString path = normalize_path(info.absoluteFilePath());
    return local_file_row(path, uploader, has_cdg_partner(path));
}

} // namespace

const QStringList& video_search_extensions() {
    // Built on first use and shared afterwards; C++ makes this initialisation thread-safe, which
    // matters because searches run on worker threads.
    static const QStringList extensions{
        QStringLiteral(".aac"),  QStringLiteral(".avi"),  QStringLiteral(".m4a"),
        QStringLiteral(".m4v"),  QStringLiteral(".mka"),  QStringLiteral(".mkv"),
        QStringLiteral(".mov"),  QStringLiteral(".mp3"),  QStringLiteral(".mp4"),
        QStringLiteral(".mpg"),  QStringLiteral(".ogg"),  QStringLiteral(".ogv"),
        QStringLiteral(".wav"),  QStringLiteral(".wma"),  QStringLiteral(".flac"),
        QStringLiteral(".mpeg"), QStringLiteral(".opus"), QStringLiteral(".webm")};
    return extensions;
}

QStringList merge_video_search_folders(const QStringList& window_list,
                                       const QStringList& store_list) {
    QStringList out;
    for (const QString& entry : window_list + store_list) {
        const QString folder = normalize_path(entry.trimmed());
        // Duplicates are found by their normalised text, and the first one keeps its place: lists
        // A, B and B, C give A, B, C if all three exist. A folder that is missing now is left out
        // of the result.
        if (folder.isEmpty() || out.contains(folder) || !QFileInfo(folder).isDir()) continue;
        out.append(folder);
    }
    return out;
}

bool has_cdg_partner(const QString& media_path) {
    const QFileInfo info(media_path);
    // Only the last suffix is removed, so "song.live.mp3" looks for "song.live.cdg". Both
    // spellings are tried for file systems that tell case apart.
    const QString base = info.dir().filePath(info.completeBaseName());
    return QFileInfo(base + QStringLiteral(".cdg")).isFile() ||
           QFileInfo(base + QStringLiteral(".CDG")).isFile();
}

SearchResultRow local_file_row(const QString& path, const QString& uploader, bool has_cdg) {
    QString title = QFileInfo(path).completeBaseName();
    if (has_cdg) title += QStringLiteral(" [CD+G]");
    SearchResultRow row =
        base_row(path, title, uploader.isEmpty() ? QStringLiteral("Local") : uploader);
    row.insert(QStringLiteral("has_cdg"), has_cdg);
    return row;
}

// Folder rows carry is_dir, which row_is_local() also accepts as a sign of a local row.
SearchResultRow local_folder_row(const QString& path) {
    SearchResultRow row = base_row(path, QString::fromUtf8("📁 ") + QFileInfo(path).fileName(),
                                   QStringLiteral("FOLDER"));
    row.insert(QStringLiteral("is_dir"), true);
    return row;
}

SearchResultRow local_up_row(const QString& parent) {
    SearchResultRow row = base_row(parent, QString::fromUtf8("📁 .. (up)"), QString());
    row.insert(QStringLiteral("is_dir"), true);
    return row;
}

LocalBrowse browse_video_folder(const QString& folder, const QString& first_folder) {
    LocalBrowse browse;
    browse.folder = normalize_path(folder);
    // With no first folder given, the shown folder counts as the first, so there is no up row.
    const QString first = first_folder.isEmpty() ? browse.folder : normalize_path(first_folder);
    const QString parent = normalize_path(QFileInfo(browse.folder).absolutePath());
    // With "/music" as first folder, "/music/rock" gets an up row and "/music" does not. A file
    // system root is its own parent, which the second test catches. The row is added before the
    // listing, so a folder that cannot be read still offers the way back.
    if (browse.folder != first && parent != browse.folder && QFileInfo(parent).isDir())
        browse.rows.append(local_up_row(parent));

    QFileInfoList entries;
    if (!list_folder(browse.folder, &entries)) {
        browse.listing_error = QStringLiteral("cannot read folder: ") + browse.folder;
        return browse;
    }
    // Two passes over the same sorted list put folders ahead of files while each group stays in
    // name order.
    for (const QFileInfo& info : entries)
        if (info.isDir())
            browse.rows.append(local_folder_row(normalize_path(info.absoluteFilePath())));
    const QString uploader = folder_name_or(browse.folder, QStringLiteral("Local"));
    for (const QFileInfo& info : entries) {
        if (!info.isFile() || !is_listed_media(info)) continue;
        browse.rows.append(file_row_of(info, uploader));
        ++browse.file_count;
    }
    return browse;
}

// The query is folded with the same function as the searched text, otherwise the two could not
// match. A blank query gives no words, and search_video_folders() then accepts every media file.
QStringList local_search_words(const QString& query) {
    return search_folded(query.trimmed())
        .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

LocalSearch search_video_folders(const QStringList& folders, const QStringList& words, int limit,
                                 const std::function<bool()>& stopped) {
    LocalSearch search;
    // Shared by all roots: with both "/music" and "/music/rock" given, the files in "rock" are met
    // twice but shown once.
    QSet<QString> shown;
    for (const QString& root : folders) {
        if (!QFileInfo(root).isDir() || !QDir(root).isReadable()) {
            search.walk_errors << root + QStringLiteral(": cannot read folder");
            continue;
        }
        // Depth first and top-down: a folder's files before its subfolders, in name order.
        std::vector<QString> pending{normalize_path(root)};
        while (!pending.empty()) {
            // Rows found before the stop are returned as they are; the caller has to check for
            // itself whether the search was cut short.
            if (stopped && stopped()) return search;
            const QString folder = pending.back();
            pending.pop_back();
            QFileInfoList entries;
            // Only an unreadable root is reported in walk_errors; a subfolder that cannot be
            // listed is passed over and the walk goes on.
            if (!list_folder(folder, &entries)) continue;
            const QString parent_name = QFileInfo(folder).fileName();
            // The same for every file in the folder, so it is folded once here.
            const QString folder_text = search_folded(parent_name + QLatin1Char(' ') + folder);
            std::vector<QString> subfolders;
            for (const QFileInfo& info : entries) {
                if (info.isDir()) {
                    // Not entering links keeps the walk finite, as a link may point back to a
                    // folder above it.
                    if (!is_link_to_folder(info))
                        subfolders.push_back(normalize_path(info.absoluteFilePath()));
                    continue;
                }
                if (!info.isFile() || !is_listed_media(info)) continue;
                const QString text =
                    search_folded(info.completeBaseName() + QLatin1Char(' ') + info.fileName()) +
                    QLatin1Char(' ') + folder_text;
                // Words match as parts of the text and in any place: "moon" finds "Moonlight", and
                // one word may come from the file name and another from the folder.
                if (!std::all_of(words.begin(), words.end(),
                                 [&](const QString& word) { return text.contains(word); }))
                    continue;
                // Built only after the words match, because the partner lookup goes to the disk.
                SearchResultRow row =
                    file_row_of(info, folder_name_or(folder, QStringLiteral("Local")));
                if (shown.contains(row.value(QStringLiteral("path")).toString())) continue;
                shown.insert(row.value(QStringLiteral("path")).toString());
                search.rows.append(row);
                // Tested right after adding, so reached_limit says that the count hit the limit,
                // not that further files exist.
                if (search.rows.size() >= limit) {
                    search.reached_limit = true;
                    return search;
                }
            }
            // Pushed in reverse because the stack gives back the last one first: for "a" and "b",
            // "b" goes in before "a", so everything under "a" is walked before "b".
            for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
                pending.push_back(*it);
        }
    }
    return search;
}

} // namespace morvelin
