#pragma once
// The sound-effect settings: a table of the 22 slots (20 pads, the two deck sounds) whose names
// and files the operator edits, taken over by the FX Zone on OK.

#include "core/sound_effects.h"

#include <QDialog>
#include <QString>
#include <vector>

class QTableWidget;

namespace morvelin {

class SoundEffectSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SoundEffectSettingsDialog(const std::vector<SoundEffectSlot>& sound_effects,
                                       QWidget* parent = nullptr);

    // The 22 rows as slots; a missing cell gives the default name or an empty path.
    std::vector<SoundEffectSlot> get_sound_effects() const;

    std::vector<SoundEffectSlot> slots;
    QTableWidget* table = nullptr;

    // "📁 Seleccionar Archivo" and "🗑️ Clear Selection".
    void _select_file();
    void _clear_selection();

protected:
    // The chosen effect file; empty when none was chosen.
    virtual QString _ask_effect_file();
    // Tells the operator to pick a row first.
    virtual void _warn_no_row();

private:
    void _fill_table();
};

} // namespace morvelin
