#pragma once
// Song: the one record of a playable item, shared by identity wherever it travels.

#include "core/json_file.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace morvelin {

struct Song;
using SongPtr = std::shared_ptr<Song>;

struct Song {
    // The saved record, in the order of its JSON form.
    QString id;
    QString title;
    QString artist;
    QString path; // a file path or a link
    double duration = 0.0;
    double bpm = 0.0;
    QString key;
    QString source = QStringLiteral("local"); // "local", "youtube" or "url"
    bool is_karaoke = false;
    QString direct_url;
    bool has_cdg = false;

    // Run-time state hung on the song by the players, the prefetch and the karaoke queue.
    // Never saved.
    QString webpage_url;
    QString youtube_url;
    QString _yt_local_path; // cached file, or the stream link the extraction fell back to
    bool _yt_prepared = false;
    double _yt_ready_ts = 0.0; // seconds since the epoch
    bool _yt_failed = false;
    bool _prep_started = false;
    bool _broken = false;
    ordered_json _karaoke_song_dict; // the karaoke entry a prefetch item stands for; null if none

    // A fresh random UUID in its hyphenated form.
    static QString new_id();

    // A song with a fresh id and the given text fields; the rest at their defaults.
    static SongPtr make(const QString& title, const QString& artist, const QString& path,
                        const QString& source = QStringLiteral("local"));

    // Exactly the eleven saved fields, in order.
    ordered_json to_dict() const;

    // Builds a song from a saved map. Unknown keys are dropped; a missing id gets a new UUID,
    // a missing title the map's path (else "Unknown"), a missing artist or path "". A present
    // value is kept even when empty. A non-map counts as an empty map. A value of the wrong
    // type falls back to the field's default; each such case is described in `problems` when
    // given ("duration: expected a number"). Never throws.
    static SongPtr from_dict(const ordered_json& map, QStringList* problems = nullptr);
};

} // namespace morvelin
