#pragma once
// The LOCAL side of VIDEO SEARCH without a window: the video search folders, the rows of one
// folder level (up row, folder rows, media files with their CD+G partners) and the recursive
// search of the folders. They read the disk and touch nothing else.

#include "library/video_search_rules.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace morvelin {

// Stops the recursive search.
constexpr int kLocalSearchLimit = 800;

// The 18 lower-case extensions the panel lists (".cdg" files are only ever partners).
const QStringList& video_search_extensions();

// The window's list, then the store's: normalised, existing folders, each once.
QStringList merge_video_search_folders(const QStringList& window_list,
                                       const QStringList& store_list);

// The CD+G partner of a media file: a ".cdg" or ".CDG" file of the same base name beside it.
bool has_cdg_partner(const QString& media_path);

SearchResultRow local_file_row(const QString& path, const QString& uploader, bool has_cdg);
SearchResultRow local_folder_row(const QString& path);
SearchResultRow local_up_row(const QString& parent);

struct LocalBrowse {
    QString folder;        // the folder shown (normalised)
    QVariantList rows;     // the up row first, then folders, then files
    int file_count = 0;    // the file rows
    QString listing_error; // "" unless the folder could not be listed
};
// One level of `folder`: names sorted by lower case, hidden names skipped, links followed. The
// up row leads to the parent unless `folder` is `first_folder` (or has no parent).
LocalBrowse browse_video_folder(const QString& folder, const QString& first_folder);

// The lower-case words of a query, split at white space.
QStringList local_search_words(const QString& query);

struct LocalSearch {
    QVariantList rows;
    bool reached_limit = false;
    QStringList walk_errors; // "<folder>: <failure>" for folders that could not be walked
};
// Every media file under the folders, top-down, whose "<stem> <name> <parent> <folder>" holds
// every word; hidden folders and files are skipped, links to folders are never entered (a link
// to a parent would walk for ever), and a file met again through another folder shows once.
// Stops at `limit` rows, and before the next folder once `stopped` answers true. Runs on any
// thread.
LocalSearch search_video_folders(const QStringList& folders, const QStringList& words,
                                 int limit = kLocalSearchLimit,
                                 const std::function<bool()>& stopped = {});

} // namespace morvelin
