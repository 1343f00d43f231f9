/*
 * Keeps an ordered list of shared song entries with one selected index, and holds the free
 * functions that filter and label its rows, turn dropped paths into songs and settle where an
 * entry loads from. Adding, removing and swapping correct the index through _inserted, _erase and
 * _swap, while assign, clear and move_head_to_end set it themselves; new code that changes
 * _entries must do one or the other. Dropped paths run through dj_drop_songs into dj_scan_folder
 * or dj_dropped_file_song, which both build songs with media_file_song. The list takes no lock, so
 * a worker is given the copy from paths().
 */
#include "autodj/dj_playlist.h"

#include "core/text_utils.h"
#include "screen/media_rules.h"
#include "transport/load_rules.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <iterator>

namespace morvelin {

namespace {

bool has_cdg_beside(const QString& base, const FileExists& exists) {
    return exists(base + QStringLiteral(".cdg")) || exists(base + QStringLiteral(".CDG"));
}

// completeBaseName cuts only the last extension, so "a.b.mp3" gets the title "a.b".
SongPtr media_file_song(const QString& path, bool cdg) {
    SongPtr song = Song::make(QFileInfo(path).completeBaseName(), QStringLiteral("Unknown"), path,
                              QStringLiteral("local"));
    song->has_cdg = cdg;
    song->is_karaoke = cdg;
    return song;
}

// The listed extensions carry their dot, so this match needs lower_extension to answer ".mp3" and
// not "mp3".
bool is_listed_extension(const QString& path) {
    return dj_media_extensions().contains(lower_extension(path));
}

bool real_file_exists(const QString& path) {
    return QFileInfo::exists(path);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// DjPlaylist

SongPtr DjPlaylist::at(int index) const {
    // The range check makes -1 a valid question, which lets callers pass "no hint" or "no
    // selection" straight through and get null.
    if (index < 0 || index >= size()) return nullptr;
    return _entries[static_cast<size_t>(index)];
}

int DjPlaylist::index_of(const SongPtr& song, int hint) const {
    // Null is turned away before the hint is tried, since at() answers null outside the list and a
    // null song would then seem to be found at a hint such as 99.
    if (!song) return -1;
    // Entries are compared as pointers, so two songs with equal titles stay distinct. The hint
    // matters when one song is listed twice: without it the search stops at the first place.
    if (at(hint) == song) return hint;
    const auto it = std::find(_entries.begin(), _entries.end(), song);
    return it == _entries.end() ? -1 : static_cast<int>(it - _entries.begin());
}

bool DjPlaylist::contains_path(const QString& path) const {
    return std::any_of(_entries.begin(), _entries.end(),
                       [&](const SongPtr& entry) { return entry->path == path; });
}

bool DjPlaylist::contains_folded_path(const QString& path) const {
    // The wanted path is folded once, outside the loop; each entry's path is folded again on every
    // call.
    const QString wanted = path.trimmed().toLower();
    return std::any_of(_entries.begin(), _entries.end(), [&](const SongPtr& entry) {
        return entry->path.trimmed().toLower() == wanted;
    });
}

QSet<QString> DjPlaylist::paths() const {
    QSet<QString> out;
    out.reserve(size());
    for (const SongPtr& entry : _entries)
        out.insert(entry->path);
    return out;
}

void DjPlaylist::push_front(const SongPtr& song) {
    insert(0, song);
}

void DjPlaylist::append(const SongPtr& song) {
    insert(size(), song);
}

void DjPlaylist::insert(int index, const SongPtr& song) {
    if (!song) return;
    // Clamping keeps the iterator arithmetic below inside the vector: in a list of 3, index 9
    // appends and -5 goes to the front.
    const int at_index = std::clamp(index, 0, size());
    _entries.insert(_entries.begin() + at_index, song);
    _inserted(at_index, 1);
}

int DjPlaylist::insert_many(const std::vector<SongPtr>& songs, bool front) {
    const int at_index = front ? 0 : size();
    // One pass over the songs when none is missing: an import of 100,000 links copies each once.
    const auto present = [](const SongPtr& song) { return song != nullptr; };
    const auto count = std::count_if(songs.begin(), songs.end(), present);
    if (count == 0) return 0;
    if (count == static_cast<std::ptrdiff_t>(songs.size())) {
        _entries.insert(_entries.begin() + at_index, songs.begin(), songs.end());
    } else {
        // The songs that are present are gathered first so that they go in as one range and the
        // entries behind them shift only once.
        std::vector<SongPtr> kept;
        kept.reserve(static_cast<size_t>(count));
        std::copy_if(songs.begin(), songs.end(), std::back_inserter(kept), present);
        _entries.insert(_entries.begin() + at_index, kept.begin(), kept.end());
    }
    // The selection moves by the number of songs that really went in, not by songs.size(), which
    // may include null ones.
    _inserted(at_index, static_cast<int>(count));
    return static_cast<int>(count);
}

void DjPlaylist::assign(std::vector<SongPtr> songs) {
    songs.erase(std::remove(songs.begin(), songs.end(), nullptr), songs.end());
    _entries = std::move(songs);
    _selected = -1;
}

SongPtr DjPlaylist::take_head() {
    return remove_at(0);
}

SongPtr DjPlaylist::remove_at(int index) {
    // The pointer is copied out before the erase, so the caller still holds the song after its
    // entry is gone.
    SongPtr song = at(index);
    if (song) _erase(index);
    return song;
}

int DjPlaylist::remove_song(const SongPtr& song, int hint) {
    const int index = index_of(song, hint);
    if (index >= 0) _erase(index);
    return index;
}

int DjPlaylist::remove_after_extraction(const SongPtr& song, const QString& link, int hint) {
    if (!song) return -1;
    // Identity is tried first, so an entry that merely shares the link or title is touched only
    // when the song itself is no longer listed.
    if (const int index = remove_song(song, hint); index >= 0) return index;
    // Returns straight after the erase, because the entries behind position i have moved down and
    // the loop bound has changed.
    auto erase_first = [&](const std::function<bool(const Song&)>& same) {
        for (int i = 0; i < size(); ++i) {
            if (same(*_entries[static_cast<size_t>(i)])) {
                _erase(i);
                return i;
            }
        }
        return -1;
    };
    if (!link.isEmpty())
        if (const int index = erase_first([&](const Song& e) { return e.path == link; });
            index >= 0)
            return index;
    // Without this check a song with no title would remove the first untitled entry.
    if (song->title.isEmpty()) return -1;
    return erase_first([&](const Song& e) { return e.title == song->title; });
}

int DjPlaylist::remove_after_failure(const SongPtr& song, int hint) {
    if (!song) return -1;
    if (const int index = remove_song(song, hint); index >= 0) return index;
    for (int i = 0; i < size(); ++i) {
        const Song& entry = *_entries[static_cast<size_t>(i)];
        // Both fields must agree here, unlike after a success, where the link or the title alone
        // is enough.
        if (entry.path == song->path && entry.title == song->title) {
            _erase(i);
            return i;
        }
    }
    return -1;
}

int DjPlaylist::remove_if(const std::function<bool(const SongPtr&)>& drop) {
    int removed = 0;
    // Walks from the end so that an erase shifts only entries already tested; going forward, the
    // one after each removed entry would be skipped. `drop` therefore sees the entries last to
    // first.
    for (int i = size() - 1; i >= 0; --i) {
        if (drop(_entries[static_cast<size_t>(i)])) {
            _erase(i);
            ++removed;
        }
    }
    return removed;
}

void DjPlaylist::clear() {
    _entries.clear();
    _selected = -1;
}

bool DjPlaylist::move_up(int index) {
    if (index < 1 || index >= size()) return false;
    _swap(index, index - 1);
    return true;
}

bool DjPlaylist::move_down(int index) {
    if (index < 0 || index >= size() - 1) return false;
    _swap(index, index + 1);
    return true;
}

bool DjPlaylist::move_head_to_end() {
    if (size() < 2) return false;
    // A copy, not a reference, as the erase below would leave a reference to the front entry
    // pointing at another song.
    const SongPtr head = _entries.front();
    // The move is done by hand because _erase would clear a selection on the head. With 4 entries,
    // selection 0 becomes 3, selection 2 becomes 1 and -1 stays.
    const bool head_selected = _selected == 0;
    _entries.erase(_entries.begin());
    _entries.push_back(head);
    if (head_selected)
        _selected = size() - 1;
    else if (_selected > 0)
        --_selected;
    return true;
}

void DjPlaylist::select(int index) {
    _selected = (index >= 0 && index < size()) ? index : -1;
}

bool DjPlaylist::move_selected_up() {
    return move_up(_selected);
}

bool DjPlaylist::move_selected_down() {
    return move_down(_selected);
}

SongPtr DjPlaylist::remove_selected() {
    SongPtr song = remove_at(_selected);
    _selected = -1;
    return song;
}

std::vector<int> DjPlaylist::visible_indexes(const QString& query) const {
    // The query is split once for the whole list; each entry is then tested against the same
    // words.
    const QStringList words = dj_search_words(query);
    std::vector<int> out;
    out.reserve(_entries.size());
    for (int i = 0; i < size(); ++i)
        if (dj_entry_matches(*_entries[static_cast<size_t>(i)], words)) out.push_back(i);
    return out;
}

// An insert at or before the selected entry pushes it back: with 2 selected, three songs put in at
// 2 make it 5, while at 3 it stays 2. No selection (-1) is below every valid index and so never
// moves.
void DjPlaylist::_inserted(int index, int count) {
    if (_selected >= index) _selected += count;
}

// The index must be valid, as nothing is checked here. With 4 selected, erasing 1 leaves 3
// selected, and erasing 4 clears the selection.
void DjPlaylist::_erase(int index) {
    _entries.erase(_entries.begin() + index);
    if (_selected == index)
        _selected = -1;
    else if (_selected > index)
        --_selected;
}

void DjPlaylist::_swap(int a, int b) {
    std::swap(_entries[static_cast<size_t>(a)], _entries[static_cast<size_t>(b)]);
    if (_selected == a)
        _selected = b;
    else if (_selected == b)
        _selected = a;
}

// ---------------------------------------------------------------------------------------------
// Search filter and rows

QStringList dj_search_words(const QString& query) {
    // dj_entry_matches folds and normalises its text in the same order, and the two must stay
    // alike: an accented letter typed as one character then matches one stored as letter plus
    // accent. A blank query gives no words, which shows every entry.
    return query.trimmed()
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C)
        .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

bool dj_entry_matches(const Song& song, const QStringList& words) {
    if (words.isEmpty()) return true;
    // The space keeps a word from matching across the end of the title and the start of the
    // artist, since no search word contains white space. Words match as parts and in any order, so
    // "moon bl" finds "Blue Moon".
    const QString haystack = (song.title + QLatin1Char(' ') + song.artist)
                                 .toCaseFolded()
                                 .normalized(QString::NormalizationForm_C);
    return std::all_of(words.begin(), words.end(),
                       [&](const QString& word) { return haystack.contains(word); });
}

QString dj_row_text(const Song& song, int index) {
    // At index 2, a CD+G song from "youtube" reads "3. Title [CD+G] [YT]".
    QString text =
        QString::number(index + 1) + QStringLiteral(". ") + strip_control_characters(song.title);
    if (song.has_cdg) text += QStringLiteral(" [CD+G]");
    if (song.source == QLatin1String("youtube")) text += QStringLiteral(" [YT]");
    return text;
}

QString dj_row_tooltip(const Song& song) {
    return strip_control_characters(song.title);
}

// ---------------------------------------------------------------------------------------------
// Drops and folder scans

const QStringList& dj_media_extensions() {
    // Built once, on first use, and kept for the whole run, so the returned reference stays valid;
    // C++ makes that first use safe from several threads.
    static const QStringList extensions{
        QStringLiteral(".aac"),  QStringLiteral(".avi"),  QStringLiteral(".bin"),
        QStringLiteral(".m4a"),  QStringLiteral(".mka"),  QStringLiteral(".mkv"),
        QStringLiteral(".mov"),  QStringLiteral(".mp3"),  QStringLiteral(".mp4"),
        QStringLiteral(".mpg"),  QStringLiteral(".ogg"),  QStringLiteral(".ogv"),
        QStringLiteral(".wav"),  QStringLiteral(".wma"),  QStringLiteral(".flac"),
        QStringLiteral(".mpeg"), QStringLiteral(".opus"), QStringLiteral(".webm"),
    };
    return extensions;
}

SongPtr dj_dropped_file_song(const QString& path, const FileExists& exists) {
    if (ends_with_cdg(path) || !is_listed_extension(path)) return nullptr;
    return media_file_song(path, has_cdg_beside(path_without_extension(path), exists));
}

DjFolderScan dj_scan_folder(const QString& folder, const QSet<QString>& listed,
                            const std::function<void(int found)>& found) {
    DjFolderScan scan;
    const QFileInfo root(folder);
    // A folder that cannot be read is reported as an error, so an empty result without one means
    // that nothing new was found.
    if (!root.isDir() || !root.isReadable()) {
        scan.error = QStringLiteral("cannot read folder %1").arg(folder);
        return scan;
    }
    // Bases of the ".cdg" files met so far. A partner met before its media file is recognised here
    // without asking the disk; one still to come is looked for by has_cdg_beside.
    QSet<QString> cdg_bases;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        if (ends_with_cdg(path)) {
            cdg_bases.insert(path_without_extension(path));
            continue;
        }
        if (!is_listed_extension(path) || listed.contains(path)) continue;
        const QString base = path_without_extension(path);
        scan.songs.push_back(media_file_song(path, cdg_bases.contains(base) ||
                                                       has_cdg_beside(base, real_file_exists)));
        // Sits directly after an added song, so skipped files cannot report the same count twice.
        // With 120 songs it tells 50 and 100; the final count comes only from the result.
        if (found && scan.songs.size() % 50 == 0) found(static_cast<int>(scan.songs.size()));
    }
    return scan;
}

// `listed` is taken by value and grows as the drop proceeds, leaving the caller's set alone.
// Dropping a folder and then its subfolder adds the inner files once, and a file dropped before
// its folder is not found again by the scan.
DjDrop dj_drop_songs(const QStringList& local_paths, QSet<QString> listed,
                     const std::function<void(const QString& folder_name)>& folder_started,
                     const std::function<void(int found)>& found) {
    DjDrop drop;
    for (const QString& path : local_paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            if (folder_started) folder_started(info.fileName());
            DjFolderScan scan = dj_scan_folder(path, listed, found);
            if (!scan.error.isEmpty()) drop.errors << scan.error;
            for (SongPtr& song : scan.songs) {
                // The path is recorded before the move on the next line, which gives the song
                // away.
                listed.insert(song->path);
                drop.songs.push_back(std::move(song));
            }
        } else if (SongPtr song = dj_dropped_file_song(path, real_file_exists)) {
            listed.insert(song->path);
            drop.songs.push_back(std::move(song));
        }
    }
    return drop;
}

bool dj_drag_has_local_target(const QList<QUrl>& urls) {
    // Each local link costs a disk check, up to the first one that exists.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) {
        return url.isLocalFile() && QFileInfo::exists(url.toLocalFile());
    });
}

QString dj_drop_status(int added) {
    if (added <= 0) return QStringLiteral("No media files found");
    return QStringLiteral("Added %1 items to DJ playlist").arg(added);
}

// ---------------------------------------------------------------------------------------------
// D1/D2 loads

QString dj_entry_location(const Song& song) {
    return (song.path.isEmpty() ? song.direct_url : song.path).trimmed();
}

bool dj_entry_location_works(const Song& song, const FileExists& exists) {
    const QString location = dj_entry_location(song);
    // A link passes on its prefix alone, with no request made; only other locations are put to
    // `exists`.
    return location.startsWith(QLatin1String("http")) || (!location.isEmpty() && exists(location));
}

DjPathRepair repair_dj_entry_path(Song& entry, const std::vector<SongPtr>& library,
                                  const std::vector<ordered_json>& dj_history,
                                  const FileExists& exists) {
    if (dj_entry_location_works(entry, exists)) return DjPathRepair::none;

    // A library song whose own path is broken cannot mend another's.
    auto donor = [&](bool same_artist) -> const Song* {
        for (const SongPtr& song : library) {
            // The entry may itself be a library song, so it is left out by address; other songs
            // with the same title remain candidates.
            if (!song || song.get() == &entry || song->path.isEmpty()) continue;
            if (song->title != entry.title || (same_artist && song->artist != entry.artist))
                continue;
            // Tested last, so the disk is asked only about songs whose title already matches.
            if (dj_entry_location_works(*song, exists)) return song.get();
        }
        return nullptr;
    };
    // Two full passes, so a song by the same artist late in the library wins over an earlier one
    // that shares only the title.
    const Song* from = donor(true);
    if (!from) from = donor(false);
    if (from) {
        entry.path = from->path;
        // The flags are only ever switched on: a donor without CD+G leaves the entry's own flags
        // as they were.
        if (from->has_cdg) {
            entry.has_cdg = true;
            entry.is_karaoke = true;
        }
        if (!from->direct_url.isEmpty()) entry.direct_url = from->direct_url;
        return DjPathRepair::library;
    }

    // Read backwards because the newest record is last. Records with a blank path are passed over
    // in favour of older ones.
    for (auto it = dj_history.rbegin(); it != dj_history.rend(); ++it) {
        if (json_text_at(*it, "title") != entry.title) continue;
        const QString path = json_text_at(*it, "path").trimmed();
        if (path.isEmpty()) continue;
        // Unlike a library path, this one is taken without testing it, so `history` does not
        // promise that the location works.
        entry.path = path;
        // The link test comes first, so a local file from a "youtube" record gives its path but
        // leaves the entry's source unchanged.
        if (is_http_link(path) && (mentions_video_site(path) ||
                                   json_text_at(*it, "source") == QLatin1String("youtube"))) {
            entry.source = QStringLiteral("youtube");
            entry.webpage_url = path;
        }
        return DjPathRepair::history;
    }
    return DjPathRepair::none;
}

bool dj_entry_needs_extraction(const Song& song, const FileExists& exists) {
    // A direct link settles it, even when the path is a page link; this is what stops a second
    // extraction after apply_extraction_result has stored a link.
    if (!song.direct_url.isEmpty()) return false;
    if (is_http_link(song.path)) return true;
    if (song.source != QLatin1String("youtube")) return false;
    const QString path = song.path.trimmed();
    // A "youtube" entry whose path is a file on disk loads as it is; once that file is gone, it
    // goes through extraction again.
    return path.isEmpty() || !exists(path);
}

void apply_extraction_result(Song& song, const QString& link) {
    song.direct_url = link;
    if (song.path.isEmpty()) {
        song.path = link;
        return;
    }
    // Only a page link is copied, and an existing webpage_url is kept. A page link in the path
    // with a cached file as `link` ends with the file in direct_url and the page in both other
    // fields.
    if (song.webpage_url.isEmpty() && is_http_link(song.path)) song.webpage_url = song.path;
}

QString dj_extract_failure_status(const QString& message) {
    const QString full = message.isEmpty() ? QStringLiteral("Video not available") : message;
    // Cutting by code points keeps a character such as an emoji whole. A message of exactly 80
    // comes back unchanged and gets no "…", as the sizes compared next are then equal.
    QString shown = truncate_code_points(full, 80);
    if (shown.size() < full.size()) shown += QStringLiteral("…");
    return QStringLiteral("YouTube unavailable — removed from playlist. ") + shown;
}

} // namespace morvelin
