#pragma once
// The one event a deck raises when its load failed, its item ended or it stalled; Auto DJ and the
// queues listen to it instead of hooking the loading and tick code.

#include "core/song.h"

#include <QMetaType>
#include <QString>

namespace morvelin {

enum class DeckEventKind {
    // The load was given up: the finalisation failed (the deck is cleared), or a video-site
    // extraction failed for the last time (the deck keeps what it had).
    LoadFailed,
    // The item played to its end and the deck was cleared.
    ItemEnded,
    // The deck stood still while playing and was cleared.
    Stalled,
};

struct DeckEvent {
    DeckEventKind kind = DeckEventKind::LoadFailed;
    int deck_num = 1;
    // The song the event is about (the one that failed, ended or stalled), or none.
    SongPtr song;
    // What went wrong, as the log has it; empty for an ended item.
    QString reason;
    // LoadFailed only: the video-site extraction gave up, rather than the finalisation failing.
    bool from_extraction = false;
};

} // namespace morvelin

Q_DECLARE_METATYPE(morvelin::DeckEvent)
