#pragma once
// Title, artist, tempo, key and length of a local audio file from its name and its tags (no
// decoding), and the filling of a Song from them and from the measured tempo and key.

#include "core/song.h"

#include <QString>

namespace morvelin {

struct AudioMetadata {
    double bpm = 0.0;
    QString key;
    QString artist;
    QString title;
    double duration = 0.0; // seconds
};

// The tempo written in a file name without its extension ("Song 128bpm", "Title 98.5 BPM"),
// or 0.0.
double file_name_tempo(const QString& stem);

// The key written in a file name without its extension ("Song - Am", "Track (Bbmaj)"), or "".
QString file_name_key(const QString& stem);

// The file name rules, then the tags (the ID3v2 TBPM and TKEY frames included), then the
// length of the audio stream. Defaults when the path is not an existing file; tag-reader
// failures are silent.
AudioMetadata extract_audio_metadata(const QString& path);

// Fills the song's empty key, artist ("" or "Unknown"), title and duration from the file, its
// tempo from the audio (else the name or tags), and its key from the audio when none was
// known. Logs "[META] enrich: <error>" on a failure; answers the song in every case.
SongPtr enrich_song_metadata(const SongPtr& song);

// `enrich_song_metadata` for a song with a path; every failure swallowed.
SongPtr _enrich_song_metadata(const SongPtr& song);

} // namespace morvelin
