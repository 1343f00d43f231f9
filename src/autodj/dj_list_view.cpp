/*
 * Shows a song list as a flat tree whose deck columns are covered by real buttons, with only
 * enough buttons for the rows on screen. show_entries filters the songs, in time slices when the
 * list is long, and hands the matches to the model, which announces as little change as it can.
 * Scrolling, layout and column resizing then lead to _place_buttons, which moves buttons between a
 * placed and a spare pool per deck. The placed buttons and _first_row together map a button to its
 * row, so they must change together. A row number counts shown rows, while a row's index is its
 * position in the unfiltered list.
 */
#include "autodj/dj_list_view.h"

#include "autodj/dj_playlist.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

namespace morvelin {

namespace {

constexpr int kDeckColumns = 2;
// Longest stretch of one filter slice: the rest of a frame stays for painting and input.
constexpr qint64 kFilterSliceNs = 6'000'000;
// Spare buttons kept ready per deck, made while the console is idle: a list drawn from empty or
// a taller window then only places them.
constexpr size_t kSparePerDeck = 30;
// A small step keeps each turn of the event loop short while the spares are being made.
constexpr int kMadePerStep = 2;

} // namespace

// --- model ---

int DjListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows have no children; only the invisible root reports the
    // list's size.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int DjListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1 + kDeckColumns;
}

QVariant DjListModel::data(const QModelIndex& index, int role) const {
    // The deck columns return no data on purpose: their cells are covered by buttons.
    const DjListRow* row = index.isValid() && index.column() == 0 ? row_at(index.row()) : nullptr;
    if (!row || !row->song) return {};
    switch (role) {
    case Qt::DisplayRole:
        return dj_row_text(*row->song, row->index);
    case Qt::ToolTipRole:
        return dj_row_tooltip(*row->song);
    case Qt::UserRole:
        return row->index;
    default:
        return {};
    }
}

QVariant DjListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case 0:
        return QStringLiteral("Title");
    case 1:
        return QStringLiteral("D1");
    case 2:
        return QStringLiteral("D2");
    default:
        return {};
    }
}

Qt::ItemFlags DjListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Old rows are overwritten in place and only the difference in length is announced, at the tail.
// The selection therefore stays with a row number and not with a song, unless its row is removed.
void DjListModel::set_rows(std::vector<DjListRow> rows, int first_shown, int last_shown) {
    const int before = static_cast<int>(_rows.size());
    const int after = static_cast<int>(rows.size());
    // Going from 100 rows to 40 first removes 40 to 99, so the count the view knows matches the
    // new list before the contents are swapped below.
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        _rows.resize(static_cast<size_t>(after));
        endRemoveRows();
    }
    // The whole vector is swapped inside the insert, although only the tail is announced as new;
    // changed contents of the earlier rows are covered by the dataChanged below.
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        _rows = std::move(rows);
        endInsertRows();
    } else {
        _rows = std::move(rows);
    }
    // Only the rows on screen are told: the view measures every row a change names, and rows
    // off screen are read afresh when they come into view.
    const int last = std::min({before, after, last_shown + 1}) - 1;
    // With 100 rows before, 40 after and rows 0 to 19 on screen, the signal names 0 to 19. When
    // nothing is shown, last_shown is -1, last becomes -1 and no signal goes out.
    const int first = std::max(first_shown, 0);
    if (first <= last) Q_EMIT dataChanged(index(first, 0), index(last, kDeckColumns));
}

const DjListRow* DjListModel::row_at(int row) const {
    if (row < 0 || row >= static_cast<int>(_rows.size())) return nullptr;
    return &_rows[static_cast<size_t>(row)];
}

int DjListModel::row_of_index(int index) const {
    // The binary search needs rows in ascending index order, which holds because both ways of
    // building them walk the entries from front to back. An index that was filtered out gives -1.
    const auto at = std::lower_bound(_rows.begin(), _rows.end(), index,
                                     [](const DjListRow& row, int i) { return row.index < i; });
    if (at == _rows.end() || at->index != index) return -1;
    return static_cast<int>(at - _rows.begin());
}

// --- filter run ---

class DjListView::Filter {
public:
    Filter(const std::vector<SongPtr>& entries, QStringList words, std::function<void()> shown,
           quint64 number)
        : words(std::move(words)), shown(std::move(shown)), number(number), _source(&entries) {}

    // Goes on until every entry was looked at (true) or the slice is used up.
    bool step() {
        // The clock is read only after every 64th entry, which keeps its cost low but lets a slice
        // overrun by up to 63 entries. _next moves on before the test, so the next slice neither
        // repeats nor skips an entry.
        QElapsedTimer slice;
        slice.start();
        const std::vector<SongPtr>& entries = *_source;
        while (_next < entries.size()) {
            const SongPtr& song = entries[_next];
            if (song && dj_entry_matches(*song, words))
                rows.push_back({static_cast<int>(_next), song});
            ++_next;
            if ((_next & 63) == 0 && slice.nsecsElapsed() > kFilterSliceNs) return false;
        }
        return true;
    }

    // The caller's list may change before the next slice: the run goes on with its own copy.
    void keep_entries() {
        // Copying is put off until a run needs a second slice, so a filter that finishes at once
        // never copies the list.
        if (_source == &_own) return;
        _own = *_source;
        _source = &_own;
    }

    QStringList words;
    std::function<void()> shown;
    quint64 number;
    std::vector<DjListRow> rows;

private:
    // Points at the caller's list during the first slice and at _own afterwards. Since it may
    // point into this same object, a Filter must not be copied or moved; it is held by pointer.
    const std::vector<SongPtr>* _source;
    std::vector<SongPtr> _own;
    size_t _next = 0;
};

// Rows are as high as a placed button, which the view lays over the deck columns.
class DjListView::ButtonDelegate : public QStyledItemDelegate {
public:
    ButtonDelegate(QPushButton* button, QObject* parent)
        : QStyledItemDelegate(parent), _button(button) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (index.column() > 0 && _button) {
            // The clamp applies the button's fixed size, which its own size hint does not reflect:
            // minimum and maximum are both 24 here, so a deck cell is at least 24 high.
            const int height = std::clamp(_button->sizeHint().height(), _button->minimumHeight(),
                                          _button->maximumHeight());
            size.setHeight(std::max(size.height(), height));
        }
        return size;
    }

private:
    // Becomes null if the button is deleted first, in which case the default size is used.
    QPointer<QPushButton> _button;
};

// --- view ---

DjListView::DjListView(QWidget* parent) : QTreeView(parent), _model(new DjListModel(this)) {
    setModel(_model);
    // This button is never placed; it stays hidden and only serves the delegate as a measure for
    // the row height.
    _template = new QPushButton(QStringLiteral("D1"), this);
    _template->setObjectName(QStringLiteral("deck_load_btn"));
    _template->setFixedSize(36, 24);
    _template->hide();
    setItemDelegate(new ButtonDelegate(_template, this));
    // Resizing a column moves the deck cells, and the buttons lying over them do not follow by
    // themselves.
    connect(header(), &QHeaderView::sectionResized, this, [this] { _place_buttons(); });
    _top_up();
}

// Defined here because the owning pointer to Filter needs the complete class to delete it.
DjListView::~DjListView() = default;

QString DjListView::row_text(int row) const {
    return _model->data(_model->index(row, 0)).toString();
}

int DjListView::row_index(int row) const {
    const DjListRow* at = _model->row_at(row);
    return at ? at->index : -1;
}

SongPtr DjListView::row_song(int row) const {
    const DjListRow* at = _model->row_at(row);
    return at ? at->song : nullptr;
}

int DjListView::selected_row() const {
    if (!selectionModel()) return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) return -1;
    // The selection model promises no order for its rows, so the topmost one is searched for.
    return std::min_element(
               rows.begin(), rows.end(),
               [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); })
        ->row();
}

void DjListView::select_row(int row) {
    if (!selectionModel()) return;
    const QModelIndex index = _model->index(row, 0);
    // A row out of range, such as -1, clears the selection and the current row.
    if (!index.isValid()) {
        selectionModel()->clear();
        return;
    }
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
}

void DjListView::scroll_to_row(int row) {
    const QModelIndex index = _model->index(row, 0);
    if (index.isValid()) scrollTo(index);
}

QPushButton* DjListView::deck_button(int row, int deck) {
    if (deck < 1 || deck > kDeckColumns) return nullptr;
    // A pending layout has to run first, or the buttons would be placed by outdated row positions.
    // Placement is then forced even for a hidden list.
    executeDelayedItemsLayout();
    _place_buttons(true);
    const std::vector<QPushButton*>& placed = _placed[static_cast<size_t>(deck - 1)];
    // With _first_row at 40, row 42 is the button at position 2; a row that is off screen gives
    // null.
    const int at = row - _first_row;
    if (at < 0 || at >= static_cast<int>(placed.size())) return nullptr;
    return placed[static_cast<size_t>(at)];
}

void DjListView::show_entries(const std::vector<SongPtr>& entries, QStringList words,
                              std::function<void()> shown) {
    // Numbers are shared by all views and never reused while the program runs, so a timer can tell
    // its own run from a later one.
    static quint64 runs = 0;
    // A new call drops a filter still in progress, and that filter's shown callback is then never
    // called.
    _filter.reset();
    if (words.isEmpty()) {
        std::vector<DjListRow> rows;
        rows.reserve(entries.size());
        // Null entries are left out but still counted: of song, null, song the rows get indexes 0
        // and 2.
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i]) rows.push_back({static_cast<int>(i), entries[i]});
        _set_rows(std::move(rows));
        if (shown) shown();
        return;
    }
    auto run = std::make_unique<Filter>(entries, std::move(words), std::move(shown), ++runs);
    // The first slice runs at once, so a short list is replaced before this call returns and the
    // old rows do not flicker through.
    if (run->step()) {
        _set_rows(std::move(run->rows));
        if (run->shown) run->shown();
        return;
    }
    // This must happen before returning, because entries belongs to the caller and may change or
    // vanish before the timer fires.
    run->keep_entries();
    _filter = std::move(run);
    const quint64 number = _filter->number;
    const auto next_slice = std::make_shared<std::function<void()>>();
    *next_slice = [this, number, next_slice] {
        // The run may have been dropped or replaced since the timer was set; a stale timer then
        // ends here and its chain stops.
        if (!_filter || _filter->number != number) return;
        if (!_filter->step()) {
            QTimer::singleShot(0, this, *next_slice);
            return;
        }
        // The run leaves _filter before the callback, so filtering() is already false there and
        // the callback may itself call show_entries without destroying the run it was called from.
        const std::unique_ptr<Filter> done = std::move(_filter);
        _set_rows(std::move(done->rows));
        if (done->shown) done->shown();
    };
    QTimer::singleShot(0, this, *next_slice);
}

void DjListView::_set_rows(std::vector<DjListRow> rows) {
    int first = -1;
    int last = -1;
    // The range on screen is read before the model changes, while the view's layout still belongs
    // to the old rows.
    _shown_rows(&first, &last);
    _model->set_rows(std::move(rows), first, last);
}

bool DjListView::filtering() const {
    return _filter != nullptr;
}

void DjListView::scrollContentsBy(int dx, int dy) {
    QTreeView::scrollContentsBy(dx, dy);
    _place_buttons();
}

void DjListView::updateGeometries() {
    QTreeView::updateGeometries();
    _place_buttons();
}

void DjListView::selectionChanged(const QItemSelection& selected,
                                  const QItemSelection& deselected) {
    QTreeView::selectionChanged(selected, deselected);
    Q_EMIT row_selection_changed();
}

// Brings the placed buttons in line with the rows on screen: surplus ones go to the spares,
// missing ones are taken from there, then each is moved over its cell. Rows 5 to 24 need 20
// buttons per deck, and position i in the pool stands for row 5 + i.
void DjListView::_place_buttons(bool hidden_too) {
    // A hidden list (also one being taken down) places nothing until it is asked for a button.
    if (!hidden_too && !isVisible()) return;
    int first = -1;
    int last = -1;
    _shown_rows(&first, &last);
    const int needed = first < 0 ? 0 : last - first + 1;
    for (int deck = 1; deck <= kDeckColumns; ++deck) {
        std::vector<QPushButton*>& placed = _placed[static_cast<size_t>(deck - 1)];
        // Taking from the back leaves the remaining buttons at their positions, so most need
        // little or no moving.
        while (static_cast<int>(placed.size()) > needed) {
            QPushButton* button = placed.back();
            placed.pop_back();
            button->hide();
            _spare[static_cast<size_t>(deck - 1)].push_back(button);
        }
        while (static_cast<int>(placed.size()) < needed)
            placed.push_back(_take_button(deck));
        for (int i = 0; i < needed; ++i) {
            QPushButton* button = placed[static_cast<size_t>(i)];
            const QRect place = visualRect(_model->index(first + i, deck));
            if (button->geometry() != place) button->setGeometry(place);
            if (button->isHidden()) button->show();
        }
    }
    // Clicks and deck_button add or subtract this value, so it has to follow each placement; with
    // no row shown it is 0.
    _first_row = std::max(first, 0);
    if (_spare[0].size() < kSparePerDeck || _spare[1].size() < kSparePerDeck) _top_up();
}

// Leaves both outputs untouched when no row is visible, so callers set them to -1 beforehand.
void DjListView::_shown_rows(int* first, int* last) const {
    const int count = row_count();
    if (count > 0 && viewport()->height() > 0) {
        // Any column on screen names the rows at the top and the bottom edge.
        int x = 0;
        // With the view scrolled sideways the first column may start left of the viewport, where a
        // lookup at its edge would find nothing.
        for (int column = 0; column <= kDeckColumns; ++column) {
            const int at = columnViewportPosition(column);
            if (at >= 0 && at < viewport()->width()) {
                x = at;
                break;
            }
        }
        const QModelIndex top = indexAt(QPoint(x, 0));
        if (top.isValid()) {
            *first = top.row();
            // No item at the bottom edge means the list ends above it, so the last row is the end
            // of the range.
            const QModelIndex bottom = indexAt(QPoint(x, viewport()->height() - 1));
            *last = bottom.isValid() ? bottom.row() : count - 1;
        }
    }
}

QPushButton* DjListView::_make_button(int deck) {
    // Made on the viewport, where it is placed, so it is styled there once and not again when it
    // moves in.
    auto* button = new QPushButton(QStringLiteral("D%1").arg(deck), viewport());
    button->setObjectName(QStringLiteral("deck_load_btn"));
    button->setFixedSize(36, 24);
    button->hide();
    // A button serves different rows over time, so its row is looked up when it is clicked and not
    // stored: position 3 with _first_row at 40 reports row 43. A button no longer placed reports
    // nothing.
    connect(button, &QPushButton::clicked, this, [this, button, deck] {
        const std::vector<QPushButton*>& placed = _placed[static_cast<size_t>(deck - 1)];
        const auto at = std::find(placed.begin(), placed.end(), button);
        if (at == placed.end()) return;
        Q_EMIT deck_pressed(_first_row + static_cast<int>(at - placed.begin()), deck);
    });
    return button;
}

QPushButton* DjListView::_take_button(int deck) {
    std::vector<QPushButton*>& spare = _spare[static_cast<size_t>(deck - 1)];
    // The idle filling may not have caught up yet; the button is then made on the spot.
    if (spare.empty()) return _make_button(deck);
    QPushButton* button = spare.back();
    spare.pop_back();
    return button;
}

// Fills the spares a few at a time from the event loop. _topping allows one pending step at once,
// however often placement asks for more.
void DjListView::_top_up() {
    if (_topping) return;
    _topping = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, as the call at the end of this step would otherwise return without
        // setting the next timer.
        _topping = false;
        int made = 0;
        for (int deck = 1; deck <= kDeckColumns; ++deck) {
            std::vector<QPushButton*>& spare = _spare[static_cast<size_t>(deck - 1)];
            while (spare.size() < kSparePerDeck && made < kMadePerStep) {
                QPushButton* button = _make_button(deck);
                // Styling is done now, during idle time, and not when the button is first shown.
                button->ensurePolished();
                spare.push_back(button);
                ++made;
            }
        }
        // From empty, 60 spares take 30 steps of two; the next step makes none and the chain
        // stops.
        if (made > 0) _top_up();
    });
}

} // namespace morvelin
