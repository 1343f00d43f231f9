#pragma once
// LibraryItemData: what one row of the LOCAL LIBRARY tree stands for, kept in the row itself.

#include <QString>
#include <QVariant>

class QTreeWidgetItem;

namespace morvelin {

struct LibraryItemData {
    enum class Kind {
        none,        // read-error and folder-group rows, rows without data
        dir,         // ("dir", folder path)
        placeholder, // ("placeholder", folder path): the stand-in child of an unfilled folder
        file,        // ("file", file path)
        song_id,     // a library song's id (saved-songs view)
    };
    Kind kind = Kind::none;
    QString value; // the path, or the song id

    static LibraryItemData dir(const QString& path) { return {Kind::dir, path}; }
    static LibraryItemData placeholder(const QString& path) { return {Kind::placeholder, path}; }
    static LibraryItemData file(const QString& path) { return {Kind::file, path}; }
    static LibraryItemData song(const QString& id) { return {Kind::song_id, id}; }

    // A pair is stored as the two texts (tag, path); a song id as its text alone.
    QVariant to_variant() const;
    // Reads the tag first; anything it does not know is `none`.
    static LibraryItemData from_variant(const QVariant& value);

    // The data of column 0 under the user role.
    static LibraryItemData of(const QTreeWidgetItem* item);
    void write(QTreeWidgetItem* item) const;

    bool operator==(const LibraryItemData& other) const = default;
};

// The fill mark of a folder row (column 1 under the user role).
enum class FillMark { none, unfilled, filled };
FillMark fill_mark_of(const QTreeWidgetItem* item);
void set_fill_mark(QTreeWidgetItem* item, FillMark mark);

} // namespace morvelin
