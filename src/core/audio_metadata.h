#pragma once
// Title, artist, tempo, key and length of a local audio file from its name and its tags (no
// decoding), and the filling of a Song from them and from the measured tempo and key.

#include "core/audio_analysis.h"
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

// What the name and tags of a song's file leave to the audio.
struct TrackMeasurementPlan {
    QString path;              // the file to measure; "" when the song stays as it is
    bool with_key = false;     // neither the song nor the tags knew a key
    double fallback_bpm = 0.0; // the name's or tags' tempo, for when none is measured
};

// The part of `enrich_song_metadata` that decodes nothing: the key, artist, title and duration
// from the name and tags. Answers what is left to measure (`measure_track`).
TrackMeasurementPlan enrich_song_from_tags(const SongPtr& song);

// The rest of `enrich_song_metadata`: the measured tempo (else the fallback) and the measured
// key into the song. Answers whether its tempo or key changed.
bool apply_track_measurement(Song& song, const TrackMeasurementPlan& plan,
                             const TrackMeasurement& measured);

// `enrich_song_metadata` for a song with a path; every failure swallowed.
SongPtr _enrich_song_metadata(const SongPtr& song);

} // namespace morvelin
