/*
 * Packs a tree row's meaning into the item's own QVariant data and reads it back. to_variant and
 * from_variant are inverses that share the tags of tag_of, while write and of apply them to column
 * 0. The fill mark is separate text in column 1, so changing either leaves the other intact.
 */
#include "library/library_item_data.h"

#include <QStringList>
#include <QTreeWidgetItem>

namespace morvelin {

namespace {

QString tag_of(LibraryItemData::Kind kind) {
    switch (kind) {
    case LibraryItemData::Kind::dir:
        return QStringLiteral("dir");
    case LibraryItemData::Kind::placeholder:
        return QStringLiteral("placeholder");
    case LibraryItemData::Kind::file:
        return QStringLiteral("file");
    default:
        return QString();
    }
}

} // namespace

QVariant LibraryItemData::to_variant() const {
    switch (kind) {
    case Kind::none:
        return QVariant();
    case Kind::song_id:
        return QVariant(value);
    default:
        return QVariant(QStringList{tag_of(kind), value});
    }
}

// The variant's type decides first: a lone string is a song id, whatever it says, and a list must
// hold exactly two texts.
LibraryItemData LibraryItemData::from_variant(const QVariant& data) {
    if (data.typeId() == QMetaType::QString) return song(data.toString());
    if (data.typeId() != QMetaType::QStringList) return {};
    const QStringList pair = data.toStringList();
    if (pair.size() != 2) return {};
    // Kinds none and song_id stay out of this loop because tag_of gives both empty text, so a pair
    // with an empty tag would match them.
    for (Kind kind : {Kind::dir, Kind::placeholder, Kind::file})
        if (pair[0] == tag_of(kind)) return {kind, pair[1]};
    return {};
}

LibraryItemData LibraryItemData::of(const QTreeWidgetItem* item) {
    if (!item) return {};
    return from_variant(item->data(0, Qt::UserRole));
}

void LibraryItemData::write(QTreeWidgetItem* item) const {
    if (item) item->setData(0, Qt::UserRole, to_variant());
}

FillMark fill_mark_of(const QTreeWidgetItem* item) {
    if (!item) return FillMark::none;
    const QString mark = item->data(1, Qt::UserRole).toString();
    if (mark == QLatin1String("filled")) return FillMark::filled;
    if (mark == QLatin1String("unfilled")) return FillMark::unfilled;
    return FillMark::none;
}

void set_fill_mark(QTreeWidgetItem* item, FillMark mark) {
    if (!item) return;
    switch (mark) {
    case FillMark::none:
        // An invalid variant reads back as empty text, which fill_mark_of maps to none.
        item->setData(1, Qt::UserRole, QVariant());
        break;
    case FillMark::unfilled:
        item->setData(1, Qt::UserRole, QStringLiteral("unfilled"));
        break;
    case FillMark::filled:
        item->setData(1, Qt::UserRole, QStringLiteral("filled"));
        break;
    }
}

} // namespace morvelin
