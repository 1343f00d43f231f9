/*
 * Gathers a song's title, artist, tempo, key and length in layers: the file name gives first
 * values for tempo and key, tag properties replace them, and raw ID3v2 frames fill a tempo or key
 * still missing. `enrich_song_from_tags` puts the result into the Song's gaps and returns a plan
 * for the audio measurement. `apply_track_measurement` needs that plan, which names the file, says
 * whether a key is wanted and holds the tempo to fall back on. An empty path in the plan means
 * nothing is left to measure, and the later steps stop there.
 */
#include "core/audio_metadata.h"

#include "core/log.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <exception>
#include <memory>

#include <taglib/aifffile.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

namespace morvelin {

namespace {

QString from_taglib(const TagLib::String& text) {
    // The `true` asks TagLib for UTF-8 bytes, which is what fromUtf8 expects.
    return QString::fromUtf8(text.toCString(true));
}

// The name without its last extension; a leading dot belongs to the name.
QString file_stem(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // With `> 0`, ".mp3" stays whole while "a.b.mp3" gives "a.b".
    return dot > 0 ? name.left(dot) : name;
}

// The digits and dots of a tag's tempo, read as a number; false when that does not read.
bool parse_tag_tempo(const QString& text, double* tempo) {
    QString kept;
    for (const QChar c : text)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.'))
            kept.append(c);
    if (kept.isEmpty()) return false;
    bool ok = false;
    // "128 BPM" is kept as "128" and reads; "1.2.8" keeps both dots, fails, and leaves `*tempo` as
    // it was.
    const double value = kept.toDouble(&ok);
    if (ok) *tempo = value;
    return ok;
}

// The first present value among `names` in the tag reader's common-name view.
QString first_property(const TagLib::PropertyMap& properties,
                       std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const auto it = properties.find(TagLib::String(name).upper());
        if (it == properties.end() || it->second.isEmpty()) continue;
        const QString value = from_taglib(it->second.front()).trimmed();
        // A present but blank value does not end the search; the next name gets its turn.
        if (!value.isEmpty()) return value;
    }
    return {};
}

// The ID3v2 tag a file carries, whatever its container.
TagLib::ID3v2::Tag* id3v2_tag(TagLib::File* file) {
    // TagLib can hand out a tag object even when the file on disk has none, so hasID3v2Tag is
    // asked before the pointer is used.
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file))
        return mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr;
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file))
        return wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
    if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file))
        return aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file))
        return flac->hasID3v2Tag() ? flac->ID3v2Tag() : nullptr;
    return nullptr;
}

QString id3v2_text(TagLib::ID3v2::Tag* tag, const char* frame_id) {
    // The map's operator[] is undefined for an absent frame: look it up.
    const TagLib::ID3v2::FrameListMap& frames = tag->frameListMap();
    const auto it = frames.find(TagLib::ByteVector(frame_id));
    if (it == frames.end() || it->second.isEmpty()) return {};
    return from_taglib(it->second.front()->toString());
}

std::unique_ptr<TagLib::FileRef> open_tags(const QString& path) {
#ifdef _WIN32
    auto ref = std::make_unique<TagLib::FileRef>(reinterpret_cast<const wchar_t*>(path.utf16()),
                                                 true, TagLib::AudioProperties::Average);
#else
    const QByteArray encoded = QFile::encodeName(path);
    auto ref = std::make_unique<TagLib::FileRef>(encoded.constData(), true,
                                                 TagLib::AudioProperties::Average);
#endif
    if (ref->isNull()) return nullptr;
    return ref;
}

} // namespace

double file_name_tempo(const QString& stem) {
    // Two or three digits with at most one decimal, in any letter case: "Set 98.5 BPM" gives 98.5,
    // "Intro 7bpm" has too few digits and gives 0.0, which callers read as unknown.
    static const QRegularExpression pattern(QStringLiteral("([0-9]{2,3}(?:\\.[0-9])?)\\s*bpm"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(stem);
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

// The key must open the name or follow a space, hyphen, underscore or opening bracket, with a
// capital A to G. The closing word boundary makes the pattern try the longer endings, so "Bbmaj"
// is not cut to "Bbm".
QString file_name_key(const QString& stem) {
    // \b with Unicode properties: "Amé" holds no key, as a letter follows the "m".
    static const QRegularExpression pattern(
        QStringLiteral("(?:^|[ \\-_\\[(])([A-G](?:#|b)?(?:m|min|maj|major|minor)?)\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(stem);
    if (!match.hasMatch()) return {};
    const QString key = match.captured(1);
    // Six characters is the longest key accepted: "Gmajor" passes, "Bbminor" has seven and gives
    // an empty key.
    return key.size() <= 6 ? key : QString();
}

AudioMetadata extract_audio_metadata(const QString& path) {
    AudioMetadata result;
    if (!QFileInfo(path).isFile()) return result;

    const QString stem = file_stem(path);
    result.bpm = file_name_tempo(stem);
    result.key = file_name_key(stem);

    const std::unique_ptr<TagLib::FileRef> ref = open_tags(path);
    if (!ref) return result;

    const TagLib::PropertyMap properties = ref->file()->properties();
    const QString title = first_property(properties, {"title", "TIT2"});
    if (!title.isEmpty()) result.title = title;
    const QString artist = first_property(properties, {"artist", "TPE1", "albumartist"});
    if (!artist.isEmpty()) result.artist = artist;
    const QString tempo = first_property(properties, {"bpm", "TBPM", "tempo"});
    // `result.bpm` is written only when the tag's text reads as a number, so the file name's tempo
    // survives an unreadable one.
    if (!tempo.isEmpty()) parse_tag_tempo(tempo, &result.bpm);
    const QString key = first_property(properties, {"initialkey", "key", "TKEY", "KEY"});
    if (!key.isEmpty()) result.key = key;

    // The frames are asked only for what is still unknown, so they cannot replace a value from the
    // name or the properties.
    if (result.bpm == 0.0 || result.key.isEmpty()) {
        if (TagLib::ID3v2::Tag* tag = id3v2_tag(ref->file())) {
            if (result.bpm == 0.0) parse_tag_tempo(id3v2_text(tag, "TBPM"), &result.bpm);
            if (result.key.isEmpty()) result.key = id3v2_text(tag, "TKEY").trimmed();
        }
    }

    if (result.duration == 0.0) {
        // 215500 milliseconds become 215.5 seconds; a file without audio properties keeps 0.0.
        if (const TagLib::AudioProperties* audio = ref->audioProperties())
            result.duration = audio->lengthInMilliseconds() / 1000.0;
    }
    return result;
}

namespace {

// Call only from inside a catch block: the bare `throw` raises the current exception again to
// learn its type, and without one the program ends.
void log_enrich_failure() {
    try {
        throw;
    } catch (const std::exception& e) {
        console_log(QStringLiteral("[META] enrich: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        console_log(QStringLiteral("[META] enrich: unknown error"));
    }
}

} // namespace

TrackMeasurementPlan enrich_song_from_tags(const SongPtr& song) {
    TrackMeasurementPlan plan;
    if (!song) return plan;
    try {
        if (!song->direct_url.isEmpty() && song->path.startsWith(QLatin1String("http")))
            return plan;
        if (!QFileInfo(song->path).isFile()) return plan;

        const AudioMetadata meta = extract_audio_metadata(song->path);
        // Taken before the next line can fill the key, because the plan below must know what the
        // song had on arrival.
        const bool had_key = !song->key.trimmed().isEmpty();
        if (!had_key && !meta.key.isEmpty()) song->key = meta.key;
        if ((song->artist.isEmpty() || song->artist == QLatin1String("Unknown")) &&
            !meta.artist.isEmpty())
            song->artist = meta.artist;
        if (song->title.isEmpty() && !meta.title.isEmpty()) song->title = meta.title;
        if (song->duration == 0.0 && meta.duration > 0.0) song->duration = meta.duration;

        plan.path = song->path;
        plan.with_key = !had_key && meta.key.isEmpty();
        plan.fallback_bpm = meta.bpm;
    } catch (...) {
        log_enrich_failure();
        // A fresh plan has an empty path, so nothing is measured after a failure; fields already
        // filled in the song stay.
        return TrackMeasurementPlan();
    }
    return plan;
}

bool apply_track_measurement(Song& song, const TrackMeasurementPlan& plan,
                             const TrackMeasurement& measured) {
    if (plan.path.isEmpty() || measured.cancelled) return false;
    const double bpm_before = song.bpm;
    const QString key_before = song.key;
    // A measured tempo replaces even one the song already had, and so does the fallback when
    // nothing was measured. With neither above zero the song's tempo stays.
    if (measured.bpm > 0.0)
        song.bpm = measured.bpm;
    else if (plan.fallback_bpm > 0.0)
        song.bpm = plan.fallback_bpm;
    if (plan.with_key && !measured.key.isEmpty()) song.key = measured.key;
    return song.bpm != bpm_before || song.key != key_before;
}

SongPtr enrich_song_metadata(const SongPtr& song) {
    if (!song) return song;
    const TrackMeasurementPlan plan = enrich_song_from_tags(song);
    if (plan.path.isEmpty()) return song;
    try {
        const TrackMeasurement measured = measure_track(plan.path, plan.with_key);
        report_measurement(measured);
        apply_track_measurement(*song, plan, measured);
    } catch (...) {
        log_enrich_failure();
    }
    return song;
}

SongPtr _enrich_song_metadata(const SongPtr& song) {
    try {
        if (song && !song->path.isEmpty()) return enrich_song_metadata(song);
    } catch (...) {
    }
    return song;
}

} // namespace morvelin
