#pragma once
// The deck-load rules that need no window: the media extension sets, the CD+G partner choice, the
// video-site test, the reuse of a prepared video-site song, the panel texts of a loaded song, the
// cover choice and the kind the mixer twin is refreshed as.

#include "console/panel_rules.h"
#include "core/song.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace morvelin {

// A prepared file is replayed while younger than this (seconds), a prepared stream link while
// younger than kPreparedStreamMaxAge.
inline constexpr double kPreparedFileMaxAge = 36000.0;
inline constexpr double kPreparedStreamMaxAge = 1500.0;
// The age of a song without a ready time: never reused.
inline constexpr double kUnknownPreparedAge = 99999.0;

// Retries of a failed extraction (an item is tried at most three times).
inline constexpr int kYtExtractMaxRetries = 2;

using FileExists = std::function<bool(const QString&)>;

// The path without its last extension (the dot of a leading-dot name is no extension).
QString path_without_extension(const QString& path);
// The lower-cased last extension with its dot (".mp3"), or "".
QString lower_extension(const QString& path);

bool is_video_extension(const QString& lower_ext);
bool is_audio_extension(const QString& lower_ext);
// ".mp3", ".wav", ".flac", ".ogg", ".m4a", ".wma", ".aac", ".bin", in the order they are tried.
const QStringList& cdg_partner_extensions();

// A path that ends with ".cdg" in any letter case.
bool ends_with_cdg(const QString& path);
// The audio file a picked ".cdg" file plays with: the first partner extension that exists.
std::optional<QString> cdg_partner_audio(const QString& cdg_path, const FileExists& exists);
// The CD+G pair test: the path is a ".cdg" file, or a ".cdg"/".CDG" file of the same base name
// exists. False for an empty path.
bool path_is_cdg_pair(const QString& path, const FileExists& exists);

// The lower-cased text holds the video site's domain or its short-link host.
bool mentions_video_site(const QString& text);
// A song of source "youtube", or an http(s) link that mentions the video site (a local path
// that names the site, such as a folder of rips, is a local file).
bool is_video_site_load(const Song* song, const QString& path);

// Seconds since the song was made ready; kUnknownPreparedAge without a ready time.
double prepared_age(double ready_ts, double now);
// True when the prepared song plays without a new extraction: a direct link, prepared, younger
// than 36000 s, and either an existing file or an "http" link younger than 1500 s.
bool may_reuse_prepared(const Song& song, double now, const FileExists& exists);

// The title label: the title in capitals, cut to 35 characters plus "...", then " [CD+G]".
QString deck_display_title(const QString& title, bool has_cdg);
// The BPM label at a pitch slider value: base x (1 + value / 200) without decimals, or "---".
QString deck_bpm_label(double base_bpm, int pitch_value);
// A bpm without decimals, halves to the even neighbour.
QString whole_number_text(double value);
// The song lines of a loaded song at a pitch slider value: the display title (taken before the
// song was enriched), the artist's first 30 characters, the BPM label, the key trimmed or "---",
// and the base tempo (the song's bpm when above 0).
DeckSongTexts deck_song_texts(const Song& song, const QString& display_title, int pitch_value);

// "cover.jpg", "cover.png", "folder.jpg", "album.jpg", "front.jpg", "artwork.jpg", "thumb.jpg",
// "albumart.jpg", in the order they are tried.
const QStringList& cover_file_names();
// The first cover file that exists in the folder of the song's path.
std::optional<QString> choose_cover(const QString& song_path, const FileExists& exists);

// What the mixer twin is refreshed as after a load.
enum class TwinKind { Cdg, Audio, Video };
// From the load's own path: CD+G when the load is one, or (for a path that is no link) a
// same-name ".cdg"/".CDG" file exists or the pair test holds; audio when the load is audio-only
// or, not being CD+G, the path has a common audio extension; everything else, video-site and
// stream links included, video.
TwinKind twin_kind_after_load(const QString& filepath, bool has_cdg, bool is_audio_only,
                              const FileExists& exists);

// "True" or "False", as the load log lines write flags.
QString flag_text(bool value);

} // namespace morvelin
