/*
 * Works out pad labels, video detection, trigger log lines and slot names from plain values. Slot
 * indexes count from 0, while the numbers shown count from 1.
 */
#include "console/fx_zone_rules.h"

#include "core/text_utils.h"

#include <QFileInfo>
#include <QStringList>

namespace morvelin {

QString pad_text(const QString& name) {
    QString text = strip_control_characters(name);
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

bool is_video_effect_path(const QString& path) {
    static const QStringList video = {QStringLiteral("avi"),  QStringLiteral("m4v"),
                                      QStringLiteral("mkv"),  QStringLiteral("mov"),
                                      QStringLiteral("mp4"),  QStringLiteral("mpg"),
                                      QStringLiteral("mpeg"), QStringLiteral("webm")};
    // Only the part after the last dot counts, so "clip.final.MP4" is a video and a name without a
    // dot is not.
    return video.contains(QFileInfo(path).suffix().toLower());
}

QString effect_trigger_log_line(int index, const QString& name, const QString& path) {
    const QString shown =
        path.isEmpty() ? QStringLiteral("(sin archivo)") : truncate_code_points(path, 80);
    // name and shown are filled in by one arg call, so a "%3" inside a name stays as typed.
    return QStringLiteral("[SUPER DJ] Efecto %1: %2 | %3").arg(index + 1).arg(name, shown);
}

QString effect_slot_name(const std::vector<SoundEffectSlot>& slots, int index) {
    // The range is tested before the slot is read, so a negative or too large index falls through
    // to the numbered name.
    if (index >= 0 && static_cast<size_t>(index) < slots.size() &&
        !slots[static_cast<size_t>(index)].name.isEmpty())
        return slots[static_cast<size_t>(index)].name;
    return QStringLiteral("FX %1").arg(index + 1);
}

} // namespace morvelin
