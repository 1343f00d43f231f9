/*
 * The dialog edits the sound effects in table cells, where a row's index is also its slot's index.
 * The constructor normalises the incoming list into `slots` and _fill_table copies that into the
 * cells once. From then on typing, choosing a file and clearing change only the cells, and
 * get_sound_effects() builds its result from them, so `slots` keeps the starting values. The
 * result holds the edits whether the dialog was accepted or cancelled, so a caller should use it
 * only after acceptance.
 */
#include "console/sound_effects_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace morvelin {

namespace {

constexpr int k_number_column = 0;
constexpr int k_name_column = 1;
constexpr int k_path_column = 2;

// Set on the dialog, this sheet also reaches the child widgets. The heading and help labels
// override its white text with sheets of their own.
const QString k_dialog_sheet = QStringLiteral(
    "QDialog { background-color: #1a1a1a; color: white; }"
    "QLabel { color: white; }"
    "QTableWidget { background-color: #0a0a0a; color: white; border: 1px solid #333;"
    " gridline-color: #333; selection-background-color: #00d4ff; selection-color: black; }"
    "QHeaderView::section { background-color: #252525; color: #00d4ff; font-weight: bold;"
    " padding: 5px; border: 1px solid #444; }"
    "QPushButton { background-color: #00d4ff; color: black; font-weight: bold;"
    " border-radius: 4px; padding: 8px 16px; }"
    "QPushButton:hover { background-color: #00aacc; }"
    "QLineEdit { background-color: #1a1a1a; color: white; border: 1px solid #444;"
    " padding: 4px; }");

bool is_deck_row(int row) {
    return row == sound_effect_deck1_slot || row == sound_effect_deck2_slot;
}

// The deck slots are tested first because they are table rows too and would otherwise get plain
// numbers. Other rows count from one, so row 0 shows "1".
QString row_number(int row) {
    if (row == sound_effect_deck1_slot) return QStringLiteral("D1");
    if (row == sound_effect_deck2_slot) return QStringLiteral("D2");
    return QString::number(row + 1);
}

// Removes only the editable flag, so the cell can still be selected and its row made current. The
// item has no owner until setItem() hands it to the table.
QTableWidgetItem* fixed_item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

// A member called `slots` compiles only while Qt's keyword macro of that name is switched off.
SoundEffectSettingsDialog::SoundEffectSettingsDialog(
    const std::vector<SoundEffectSlot>& sound_effects, QWidget* parent)
    : QDialog(parent), slots(normalize_sound_effects(sound_effects)) {
    setWindowTitle(QStringLiteral("Sound Effects Settings"));
    setMinimumSize(620, 720);
    setStyleSheet(k_dialog_sheet);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* heading = new QLabel(QString::fromUtf8("🎵 Sound Effects Settings"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: #00d4ff;"));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);

    auto* help = new QLabel(QString::fromUtf8("FX 1–20: panel buttons (keys 1-9,0,-,+ for "
                                              "FX1-12).  Deck 1 / Deck 2: vinyl click (keys / "
                                              "and *)."),
                            this);
    help->setStyleSheet(QStringLiteral("color: #888; font-size: 11px;"));
    help->setWordWrap(true);
    layout->addWidget(help);

    table = new QTableWidget(sound_effect_slot_count, 3, this);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("Audio file")});
    // The widths add up to 510 px. At the minimum width of 620 the margins leave 580, so 70 px
    // remain for the row header, frame and scroll bar.
    table->setColumnWidth(k_number_column, 40);
    table->setColumnWidth(k_name_column, 150);
    table->setColumnWidth(k_path_column, 320);
    _fill_table();
    layout->addWidget(table);

    auto* row_buttons = new QHBoxLayout();
    auto* select = new QPushButton(QString::fromUtf8("📁 Seleccionar Archivo"), this);
    auto* clear = new QPushButton(QString::fromUtf8("🗑️ Clear Selection"), this);
    connect(select, &QPushButton::clicked, this, &SoundEffectSettingsDialog::_select_file);
    connect(clear, &QPushButton::clicked, this, &SoundEffectSettingsDialog::_clear_selection);
    // The table would make row 1 current as it takes the first focus, and a file chosen
    // then would land on pad 1 without the operator having picked a row.
    select->setFocus();
    row_buttons->addWidget(select);
    row_buttons->addWidget(clear);
    row_buttons->addStretch();
    layout->addLayout(row_buttons);

    auto* answer = new QHBoxLayout();
    answer->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    answer->addWidget(ok);
    answer->addWidget(cancel);
    layout->addLayout(answer);
}

void SoundEffectSettingsDialog::_fill_table() {
    for (int row = 0; row < sound_effect_slot_count; ++row) {
        // The index is not checked, so `slots` must hold at least sound_effect_slot_count entries.
        const SoundEffectSlot& slot = slots[static_cast<size_t>(row)];
        QTableWidgetItem* number = fixed_item(row_number(row));
        number->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, k_number_column, number);
        // The deck sounds keep their names; only their files change.
        table->setItem(row, k_name_column,
                       is_deck_row(row) ? fixed_item(default_sound_effect_name(row))
                                        : new QTableWidgetItem(slot.name));
        table->setItem(row, k_path_column, new QTableWidgetItem(slot.path));
    }
}

std::vector<SoundEffectSlot> SoundEffectSettingsDialog::get_sound_effects() const {
    std::vector<SoundEffectSlot> out;
    for (int row = 0; row < sound_effect_slot_count; ++row) {
        const QTableWidgetItem* name = table->item(row, k_name_column);
        const QTableWidgetItem* path = table->item(row, k_path_column);
        // The fallbacks apply only to a cell without an item. A name the operator has emptied
        // comes back as an empty string, not as the default.
        out.push_back({name ? name->text() : default_sound_effect_name(row),
                       path ? path->text() : QString()});
    }
    return out;
}

void SoundEffectSettingsDialog::_select_file() {
    const int row = table->currentRow();
    // currentRow() is -1 while no cell is current, and the file dialog is then not opened at all.
    if (row < 0) {
        _warn_no_row();
        return;
    }
    const QString file = _ask_effect_file();
    // An empty answer means the choice was cancelled, and the row stays as it was.
    if (file.isEmpty()) return;
    // The table takes ownership of the new item and deletes the one it replaces.
    table->setItem(row, k_path_column, new QTableWidgetItem(file));
    QTableWidgetItem* name = table->item(row, k_name_column);
    // A name already there is kept; only an empty one is taken from the file. completeBaseName()
    // drops just the last suffix, so "air.horn.wav" gives "air.horn".
    if (!name || name->text().isEmpty())
        table->setItem(row, k_name_column,
                       new QTableWidgetItem(QFileInfo(file).completeBaseName()));
}

// Puts the slot's default name back and empties its path. Without a current row it does nothing
// and, unlike _select_file, shows no warning.
void SoundEffectSettingsDialog::_clear_selection() {
    const int row = table->currentRow();
    if (row < 0) return;
    const QString name = default_sound_effect_name(row);
    // A new item is editable by default, so a deck row needs fixed_item again to keep its name
    // locked.
    table->setItem(row, k_name_column,
                   is_deck_row(row) ? fixed_item(name) : new QTableWidgetItem(name));
    table->setItem(row, k_path_column, new QTableWidgetItem(QString()));
}

// The filter only narrows what the dialog lists. "All files" lets other types through, and
// _select_file stores the path without looking at its extension.
QString SoundEffectSettingsDialog::_ask_effect_file() {
    return QFileDialog::getOpenFileName(
        this, QStringLiteral("Seleccionar Efecto de Sonido"), QDir::currentPath(),
        QStringLiteral("Audio/Video (*.mp3 *.wav *.ogg *.flac *.aac *.m4a *.wma *.mp4 *.webm "
                       "*.mkv *.avi *.mov);;All files (*)"));
}

// The message box is modal, so _select_file goes on to its return only after the operator has
// closed it.
void SoundEffectSettingsDialog::_warn_no_row() {
    QMessageBox::warning(this, QStringLiteral("Notice"), QStringLiteral("Select a row first"));
}

} // namespace morvelin
