// ctest-labels: unit
// Title, artist, tempo, key and length from file names and tags written by ffmpeg, and the
// filling of a Song from them and from the measured tempo and key.

#include "core/audio_analysis.h"
#include "core/audio_metadata.h"
#include "core/discovery.h"
#include "core/song.h"
#include "support/media_fixtures.h"
#include "support/stdout_capture.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QtTest/QtTest>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Appends the ffmpeg output options to `args` in place. An empty field adds no option at all, so a
// test can tell a missing tag from a filled one. Both callers put their input options in first and
// pass the finished list to run_ffmpeg; the returned path is the one given.
QString tag_arguments_target(QStringList& args, const Tags& tags, const QString& path) {
    if (!tags.title.isEmpty())
        args << "-metadata"
             << "title=" + tags.title;
    if (!tags.artist.isEmpty())
        args << "-metadata"
             << "artist=" + tags.artist;
    // ffmpeg has no general name for tempo and key, so the ID3v2 frame names TBPM and TKEY serve
    // directly as metadata keys.
    if (!tags.bpm.isEmpty())
        args << "-metadata"
             << "TBPM=" + tags.bpm;
    if (!tags.key.isEmpty())
        args << "-metadata"
             << "TKEY=" + tags.key;
    // Asks for ID3v2.3 tags. The path has to come last, because ffmpeg applies output options to
    // the file named after them.
    args << "-id3v2_version"
         << "3" << path;
    return path;
}

// A copy of `source` with ID3 tags.
QString with_tags(const QString& source, const QString& path, const Tags& tags) {
    // The stream is copied, not encoded again, so the tagged file keeps the audio of its source.
    // `path` must differ from `source`, since ffmpeg cannot write onto the file it is reading.
    QStringList args{"-i", source, "-c", "copy"};
    tag_arguments_target(args, tags, path);
    return run_ffmpeg(args) ? path : QString();
}

// Generates digital silence with a lavfi source: 8.0 seconds becomes `d=8`. With no beats to
// measure and no notes to detect, what a song ends up with has to come from tags or from the song
// itself. An empty return means ffmpeg failed, which the caller checks.
QString silent_mp3(const QString& path, double seconds, const Tags& tags = {}) {
    QStringList args{"-f",   "lavfi",
                     "-i",   QStringLiteral("anullsrc=r=44100:cl=mono:d=%1").arg(seconds),
                     "-b:a", "64k"};
    tag_arguments_target(args, tags, path);
    return run_ffmpeg(args) ? path : QString();
}

} // namespace

// Covers two layers: extract_audio_metadata, which reads one file's name and tags, and
// enrich_song_metadata, which merges such facts with measured ones into a Song. Qt Test runs each
// function once per row of the `_data` function of the same name.
class TestAudioMetadata : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and each data row. Without it a tempo measured earlier could
    // answer for a later song, and the cache test could not tell that its own first call filled
    // the cache.
    void init() { clear_tempo_cache(); }

    void file_name_rules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("bpm");
        QTest::addColumn<QString>("key");
        QTest::newRow("tempo") << "Artist - Title 128bpm.mp3" << 128.0 << "";
        QTest::newRow("tempo with a decimal") << "Title 98.5 BPM.mp3" << 98.5 << "";
        // Of a longer run of digits the last three count: 1128 is read as 128, not refused and not
        // taken whole.
        QTest::newRow("tempo inside digits") << "Mix 1128bpm.mp3" << 128.0 << "";
        // The expected 0.0 stands for "no tempo found", here and in the other rows.
        QTest::newRow("one digit is no tempo") << "Beat 5bpm.mp3" << 0.0 << "";
        QTest::newRow("minor after a dash") << "Song - Am.mp3" << 0.0 << "Am";
        QTest::newRow("in brackets") << "Track (Bbmaj).mp3" << 0.0 << "Bbmaj";
        QTest::newRow("in square brackets") << "Song [F#m] 124 bpm.mp3" << 124.0 << "F#m";
        // The sharp is dropped and the plain note remains, so C# followed by a space is expected
        // as "C".
        QTest::newRow("cannot end on #") << "C# - Song.mp3" << 0.0 << "C";
        QTest::newRow("after an underscore") << "Song_Dminor.flac" << 0.0 << "Dminor";
        QTest::newRow("at the start") << "Gm groove.mp3" << 0.0 << "Gm";
        // "C#minor" has seven characters and gives no key at all, not even a shortened "C#m",
        // while the six of "Dminor" above are accepted.
        QTest::newRow("seven letters too long") << "Song - C#minor.mp3" << 0.0 << "";
        QTest::newRow("inside a word") << "Amazing Grace.mp3" << 0.0 << "";
        // The letter after "Am" is not ASCII, so this row fails if only a to z are taken for
        // letters.
        QTest::newRow("letter after the m") << "Chanson - Amé.mp3" << 0.0 << "";
        QTest::newRow("lower case") << "song - am.mp3" << 0.0 << "";
        // Tempo and key are searched separately and each keeps its first match: 90 and not 100, Eb
        // and not Am.
        QTest::newRow("first place wins") << "Eb - Song - Am 90bpm 100bpm.mp3" << 90.0 << "Eb";
        // Here "Am" is the file's extension, so the text that is searched is just "Song".
        QTest::newRow("extension not read") << "Song.Am" << 0.0 << "";
        QTest::newRow("nothing") << "Plain song.mp3" << 0.0 << "";
    }
    void file_name_rules() {
        QFETCH(QString, name);
        QFETCH(double, bpm);
        QFETCH(QString, key);
        // Empty files: the tag reader fails on them and the name alone speaks.
        const QString path = env().make_dir("names") + "/" + name;
        QVERIFY(write_text(path, ""));
        const AudioMetadata meta = extract_audio_metadata(path);
        QCOMPARE(meta.bpm, bpm);
        QCOMPARE(meta.key, key);
        // A name in the form "Artist - Title" fills neither field; in this reader they come from
        // tags.
        QCOMPARE(meta.title, QString());
        QCOMPARE(meta.artist, QString());
        QCOMPARE(meta.duration, 0.0);
    }

    void tags_read_back_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("tag_bpm");
        QTest::addColumn<QString>("tag_key");
        QTest::addColumn<double>("bpm");
        QTest::addColumn<QString>("key");
        // Name and tags disagree on every field, so each comparison shows which one won: 125 over
        // 128 and Am over Em.
        QTest::newRow("tags replace the name") << "Name Artist - Name Title 128bpm - Em.mp3"
                                               << "Tag Title"
                                               << "Tag Artist"
                                               << "125.00"
                                               << "Am" << 125.0 << "Am";
        // The number in front of the word is still read, giving 120.
        QTest::newRow("tag tempo with a word") << "Song.mp3"
                                               << ""
                                               << ""
                                               << "120 BPM"
                                               << "" << 120.0 << "";
        // "fast" holds no number, so the tag's tempo is passed over and the name's 98.5 remains.
        QTest::newRow("unreadable tag tempo") << "Title 98.5 BPM.mp3"
                                              << ""
                                              << ""
                                              << "fast"
                                              << "" << 98.5 << "";
        // The file does have a tag, only without tempo and key, so a tag's presence alone must not
        // wipe out the key from the name.
        QTest::newRow("name key without a tag key") << "Song - F#m.mp3"
                                                    << "Only Title"
                                                    << ""
                                                    << ""
                                                    << "" << 0.0 << "F#m";
        QTest::newRow("tag key trimmed") << "Song.mp3"
                                         << ""
                                         << "Someone"
                                         << ""
                                         << " Dbm " << 0.0 << "Dbm";
    }
    void tags_read_back() {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, tag_bpm);
        QFETCH(QString, tag_key);
        QFETCH(double, bpm);
        QFETCH(QString, key);
        // The tags go into a real three-second file, so the same call also proves the length
        // below.
        const QString path = sine_audio(env().make_dir("tags") + "/" + name, 3.0, 440,
                                        Tags{title, artist, tag_bpm, tag_key});
        QVERIFY(!path.isEmpty());
        const AudioMetadata meta = extract_audio_metadata(path);
        QCOMPARE(meta.title, title);
        QCOMPARE(meta.artist, artist);
        QCOMPARE(meta.bpm, bpm);
        QCOMPARE(meta.key, key);
        // The tag reader's length, which the load uses before the player reports one.
        QVERIFY2(qAbs(meta.duration - 3.0) < 0.2, qPrintable(QString::number(meta.duration)));
    }

    // A FLAC file whose comments say nothing of tempo or key, with an ID3v2 tag in front that
    // does: the frames are read from the ID3v2 tag itself.
    void id3_frames_in_front_of_another_format() {
        const QString path = sine_audio(env().make_dir("flac") + "/Plain.flac", 3.0);
        QVERIFY(!path.isEmpty());
        TagLib::ID3v2::Tag tag;
        // addFrame hands the frame over to the tag, which deletes it at its own end. That is why
        // neither `bpm` nor `key` is deleted here.
        auto* bpm = new TagLib::ID3v2::TextIdentificationFrame("TBPM", TagLib::String::UTF8);
        bpm->setText("101");
        tag.addFrame(bpm);
        auto* key = new TagLib::ID3v2::TextIdentificationFrame("TKEY", TagLib::String::UTF8);
        key->setText(" Ebm ");
        tag.addFrame(key);
        // The rendered tag is put in front of the FLAC bytes, so the file no longer begins with
        // FLAC's own marker.
        const TagLib::ByteVector header = tag.render();
        // The length is passed explicitly because a rendered tag contains zero bytes, at which a
        // plain C string would end.
        QByteArray bytes(header.data(), static_cast<qsizetype>(header.size()));
        // The old content is read before write_text replaces the file at the same path.
        bytes += read_all(path);
        QVERIFY(write_text(path, bytes));

        const AudioMetadata meta = extract_audio_metadata(path);
        QCOMPARE(meta.bpm, 101.0);
        QCOMPARE(meta.key, QString("Ebm"));
        QVERIFY(qAbs(meta.duration - 3.0) < 0.2);
    }

    // Tries a folder, a missing file and an empty path. The missing file's name holds 128bpm and
    // Am, yet nothing is taken from it: a name counts only when there is a file behind it, as with
    // the empty files in file_name_rules.
    void not_a_file() {
        const QString dir = env().make_dir("not-a-file");
        for (const QString& path : {dir, dir + "/missing 128bpm - Am.mp3", QString()}) {
            const AudioMetadata meta = extract_audio_metadata(path);
            QCOMPARE(meta.bpm, 0.0);
            QCOMPARE(meta.key, QString());
            QCOMPARE(meta.duration, 0.0);
        }
    }

    // The file exists but holds no audio that can be decoded. Its name still gives tempo and key,
    // while the length stays 0.0.
    void undecodable_file_keeps_its_name() {
        const QString path = undecodable_file(env().make_dir("junk") + "/Junk 100bpm - Em.mp3");
        QVERIFY(!path.isEmpty());
        const AudioMetadata meta = extract_audio_metadata(path);
        QCOMPARE(meta.bpm, 100.0);
        QCOMPARE(meta.key, QString("Em"));
        QCOMPARE(meta.duration, 0.0);
    }

    // The measured tempo beats the tag's, the tag's artist replaces "Unknown", the song's own
    // title stays, and with no key anywhere it is detected from the audio.
    void enrich_from_tags_and_audio() {
        const QString dir = env().make_dir("enrich");
        // The clicks run at 120 and the tag says 99, so the resulting tempo tells which source was
        // used.
        const QString clicks = click_track(dir + "/plain.mp3", 120.0, 12.0);
        const QString path =
            with_tags(clicks, dir + "/tagged.mp3", Tags{"Tag Title", "Tag Artist", "99", ""});
        QVERIFY(!path.isEmpty());
        const SongPtr song = Song::make("Own Title", "Unknown", path);
        const SongPtr same = enrich_song_metadata(song);
        // The song is filled in place and the same pointer comes back, so other holders of the
        // song see the new values too.
        QCOMPARE(same.get(), song.get());
        QCOMPARE(song->artist, QString("Tag Artist"));
        QCOMPARE(song->title, QString("Own Title"));
        QCOMPARE(song->bpm, 120.0);
        QVERIFY(qAbs(song->duration - 12.0) < 0.3);
        QVERIFY(!song->key.isEmpty());
        // Clicks have no key worth writing down as a constant, so the result is compared with what
        // the detector itself answers for the same file.
        QCOMPARE(song->key, detect_key_from_audio(path));
    }

    void enrich_keeps_known_keys_without_decoding_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("song_key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the song's key") << "Chord.mp3"
                                        << "Gm"
                                        << "Gm";
        QTest::newRow("the name's key") << "Chord - Am.mp3"
                                        << ""
                                        << "Am";
        // A key of spaces counts as missing, so the name's Am replaces it.
        QTest::newRow("a blank key is none") << "Chord - Am.mp3"
                                             << "  "
                                             << "Am";
    }
    void enrich_keeps_known_keys_without_decoding() {
        QFETCH(QString, name);
        QFETCH(QString, song_key);
        QFETCH(QString, expected);
        // A C major triad: decoding it for the key would answer "C".
        const QString path =
            chord_audio(env().make_dir("known-key") + "/" + name, {261.63, 329.63, 392.00}, 5.0);
        QVERIFY(!path.isEmpty());
        const SongPtr song = Song::make("T", "A", path);
        song->key = song_key;
        // Set up just before the call, so that the lines examined come from this enrichment alone.
        StdoutCapture capture;
        enrich_song_metadata(song);
        const QStringList lines = capture.lines();
        QCOMPARE(song->key, expected);
        // The key detector's log lines carry this mark; none of them means the audio was not
        // decoded for a key.
        QCOMPARE(lines.filter("[KEY]").size(), 0);
    }

    // Nothing to measure in silence: the tag's tempo, then the song's own, stand.
    void enrich_tempo_fallbacks() {
        const QString dir = env().make_dir("fallback");
        const QString tagged = silent_mp3(dir + "/quiet.mp3", 8.0, Tags{"Quiet", "", "125.00", ""});
        const QString plain = silent_mp3(dir + "/plain.mp3", 8.0);
        QVERIFY(!tagged.isEmpty() && !plain.isEmpty());

        const SongPtr a = Song::make("", "Own Artist", tagged);
        // Both songs start at 77. The first file's tag replaces that with 125; the second has no
        // tempo tag, so 77 remains.
        a->bpm = 77.0;
        enrich_song_metadata(a);
        QCOMPARE(a->bpm, 125.0);
        // An empty title is filled from the tag, while the song's own artist stays because the tag
        // has none.
        QCOMPARE(a->title, QString("Quiet"));
        QCOMPARE(a->artist, QString("Own Artist"));
        QCOMPARE(a->key, QString());

        const SongPtr b = Song::make("Plain", "", plain);
        b->bpm = 77.0;
        enrich_song_metadata(b);
        QCOMPARE(b->bpm, 77.0);
        // With nothing to fill it, an empty artist stays empty and does not turn into "Unknown".
        QCOMPARE(b->artist, QString());
    }

    void enrich_leaves_links_and_missing_files() {
        // The link's path ends in a name with 128bpm, yet the tempo stays 0.0: the file name rules
        // do not apply to a song from a link.
        const SongPtr link =
            Song::make("Link", "Unknown", "http://127.0.0.1:9/song 128bpm.mp3", "url");
        link->direct_url = "http://127.0.0.1:9/stream";
        enrich_song_metadata(link);
        QCOMPARE(link->artist, QString("Unknown"));
        QCOMPARE(link->bpm, 0.0);

        // A missing local file leaves the song untouched as well, although its name would give 128
        // and Am.
        const SongPtr missing =
            Song::make("", "Unknown", env().make_dir("gone") + "/gone 128bpm - Am.mp3");
        enrich_song_metadata(missing);
        QCOMPARE(missing->bpm, 0.0);
        QCOMPARE(missing->key, QString());
        QCOMPARE(missing->title, QString());

        // Both functions take a null song and return null, so a caller may pass on a song it
        // failed to find.
        QVERIFY(!enrich_song_metadata(nullptr));
        QVERIFY(!_enrich_song_metadata(nullptr));
        const SongPtr no_path = Song::make("", "Unknown", "");
        QCOMPARE(_enrich_song_metadata(no_path).get(), no_path.get());
        QCOMPARE(no_path->artist, QString("Unknown"));
    }

    // A second song on the same file gets its tempo from the cache: no ffmpeg is needed.
    void enrich_second_call_hits_the_cache() {
        const QString path = click_track(env().make_dir("again") + "/again.mp3", 128.0, 12.0);
        QVERIFY(!path.isEmpty());
        const SongPtr first = Song::make("Again", "Unknown", path);
        // With the key already known, tempo is the only thing left that needs the audio.
        first->key = "Am";
        enrich_song_metadata(first);
        QCOMPARE(first->bpm, 128.0);

        // Comes after the click track and the first enrichment, which both need ffmpeg. From here
        // on a new measurement could not succeed, so 128 can come only from the first one.
        NoFfmpeg none;
        const SongPtr second = Song::make("Again", "Unknown", path);
        second->key = "Am";
        StdoutCapture capture;
        _enrich_song_metadata(second);
        const QStringList lines = capture.lines();
        QCOMPARE(second->bpm, 128.0);
        QCOMPARE(lines.filter("[BPM]").size(), 0);
    }

    // The clicks would measure as 120; with ffmpeg gone the tag's 99 is taken. Both fixture files
    // have to be made before ffmpeg is hidden.
    void enrich_without_ffmpeg_uses_the_tags() {
        const QString dir = env().make_dir("no-ffmpeg");
        const QString path = with_tags(click_track(dir + "/plain.mp3", 120.0, 12.0),
                                       dir + "/tagged.mp3", Tags{"", "", "99", "Em"});
        QVERIFY(!path.isEmpty());
        NoFfmpeg none;
        const SongPtr song = Song::make("", "", path);
        enrich_song_metadata(song);
        QCOMPARE(song->bpm, 99.0);
        QCOMPARE(song->key, QString("Em"));
        // The length comes from the tag reader, so it is known without ffmpeg.
        QVERIFY(song->duration > 11.0);
    }
};

MORVELIN_TEST_MAIN_CORE(TestAudioMetadata)
#include "tst_audio_metadata.moc"
