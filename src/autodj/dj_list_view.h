#pragma once
// DjListView: the DJ PLAYLIST list, a view of the rows the search filter leaves shown that makes
// D1 and D2 buttons only for the rows on screen, so a list of any length draws, filters and
// scrolls in the same short time.

#include "core/song.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>
#include <QTreeView>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QPushButton;

namespace morvelin {

// One shown row: the whole-list index it was drawn for and the entry itself.
struct DjListRow {
    int index = -1;
    SongPtr song;
};

// The shown rows: column 0 the row text (user role: the whole-list index) with the title as
// tooltip, columns 1 and 2 the places of the D1 and D2 buttons.
class DjListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Rows that stay are rewritten in place; only the difference in count is inserted or removed
    // at the end, so the view keeps its place and a redraw costs the same at any length.
    // `first_shown` to `last_shown`: the rows on screen (-1 for none).
    void set_rows(std::vector<DjListRow> rows, int first_shown, int last_shown);
    const DjListRow* row_at(int row) const;
    // The row drawn for the whole-list index, or -1 (rows are in list order).
    int row_of_index(int index) const;

private:
    std::vector<DjListRow> _rows;
};

class DjListView : public QTreeView {
    Q_OBJECT

public:
    explicit DjListView(QWidget* parent = nullptr);
    ~DjListView() override;

    DjListModel* rows() const { return _model; }
    int row_count() const { return _model->rowCount(); }
    QString row_text(int row) const;
    // The whole-list index the row stores, or -1.
    int row_index(int row) const;
    SongPtr row_song(int row) const;
    // The first selected row, or -1.
    int selected_row() const;
    // Clears the selection, then selects the row and makes it current (none for -1).
    void select_row(int row);
    void scroll_to_row(int row);
    // The D1 (deck 1) or D2 (deck 2) button on the row while the row is on screen, else none.
    QPushButton* deck_button(int row, int deck);

    // Shows the entries the words leave (every entry without words). A long list is filtered a
    // slice at a time between turns of the event loop; `shown` runs once the rows are in place
    // (at once for a list that takes one slice). A newer call drops an older one.
    void show_entries(const std::vector<SongPtr>& entries, QStringList words,
                      std::function<void()> shown);
    bool filtering() const;

Q_SIGNALS:
    // A row's D1 or D2 button was pressed.
    void deck_pressed(int row, int deck);
    // The selection changed (not emitted while the view's signals are blocked).
    void row_selection_changed();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

private:
    class Filter;
    class ButtonDelegate;

    void _set_rows(std::vector<DjListRow> rows);
    // The rows at the top and the bottom edge of the viewport, -1 for none.
    void _shown_rows(int* first, int* last) const;
    void _place_buttons(bool hidden_too = false);
    QPushButton* _make_button(int deck);
    QPushButton* _take_button(int deck);
    void _top_up();

    DjListModel* _model;
    // Sizes the rows as a placed button would and is never shown.
    QPushButton* _template = nullptr;
    // Buttons on screen, by deck: the first stands on `_first_row`, the next one row lower.
    std::array<std::vector<QPushButton*>, 2> _placed;
    std::array<std::vector<QPushButton*>, 2> _spare;
    int _first_row = 0;
    bool _topping = false;
    std::unique_ptr<Filter> _filter;
};

} // namespace morvelin
