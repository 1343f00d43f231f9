/*
 * Finds media files below a set of folders whose name or folder path holds every query word, and
 * does so off the caller's thread. library_search_words folds and splits the query.
 * walk_library_search hands the words to a Walk, which goes through the folder trees with one
 * result and one set of seen paths for all roots. LibrarySearch runs that walk on a low-priority
 * thread and posts the result back to its own thread, where the search number decides whether it
 * is still wanted. The words must be folded like the names, because matching is a plain substring
 * test.
 */
#include "library/library_search.h"

#include "core/text_utils.h"
#include "library/library_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <exception>

namespace morvelin {

namespace {

// A file-system root already ends in its separator.
QString child_path(const QString& folder, const QString& name) {
    return folder.endsWith(QDir::separator()) ? folder + name : folder + QDir::separator() + name;
}

struct Walk {
    const QStringList& words;
    int limit;
    const std::atomic_bool* cancel;
    LibrarySearchResult& result;
    QSet<QString> seen;
    QStringList pending; // words a folder's own texts do not hold

    // Polled before each folder and after each listed file, so a cancel also takes effect in the
    // middle of a large folder.
    bool stopped() const {
        return result.limit_reached || (cancel && cancel->load(std::memory_order_relaxed));
    }

    // `folder_lower` holds both the parent's name and the whole folder path.
    void prepare_folder(const QString& folder_lower) {
        // Words found in the folder path hold for each file directly inside, so only the rest are
        // tested per file. For "abba live" in "/music/abba", just "live" stays pending.
        pending.clear();
        for (const QString& word : words)
            if (!folder_lower.contains(word)) pending << word;
    }

    void consider_file(const QString& folder, const QString& name) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        // Leaves out names without a dot and names whose only dot comes first, such as ".mp3".
        if (dot <= 0) return;
        if (!is_library_media_extension(name.mid(dot))) return;
        if (!pending.isEmpty()) {
            // A word holds no white space, so it can only lie within one of the joined texts;
            // the stem is part of the name.
            const QString lower = search_folded(name);
            for (const QString& word : pending)
                if (!lower.contains(word)) return;
        }
        const QString path = child_path(folder, name);
        // Roots may overlap: with "/music" and "/music/rock" both given, files below the second
        // are reached twice but kept once.
        if (seen.contains(path)) return;
        seen.insert(path);
        result.paths << path;
        // Set by the match that fills the limit, even if no further match exists.
        if (result.paths.size() >= limit) result.limit_reached = true;
    }

    // Lists one folder: its media files are matched at once, its subfolders returned in order.
    QStringList visit(const QString& folder) {
        QStringList subfolders;
        prepare_folder(search_folded(folder));
        QString failure;
        const bool listed = for_each_typed_entry(
            folder,
            [&](const QString& name, bool is_dir) {
                if (is_dir) {
                    subfolders << child_path(folder, name);
                    return true;
                }
                consider_file(folder, name);
                return !stopped();
            },
            &failure);
        // A folder that cannot be listed is recorded and the walk goes on with the others.
        if (!listed) result.walk_failures << folder + QStringLiteral(": ") + failure;
        return subfolders;
    }

    void run(const QString& root) {
        // Depth first, each folder before its subfolders, subfolders in listing order.
        QStringList stack{root};
        while (!stack.isEmpty() && !stopped()) {
            const QString folder = stack.takeLast();
            const QStringList subfolders = visit(folder);
            // Pushed in reverse because takeLast() pops from the end: for A, B the stack gets B,
            // A, and A is visited first.
            for (auto it = subfolders.crbegin(); it != subfolders.crend(); ++it)
                stack << *it;
        }
    }
};

} // namespace

QStringList library_search_words(const QString& query) {
    return search_folded(query.trimmed())
        .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

LibrarySearchResult walk_library_search(const QStringList& folders, const QStringList& words,
                                        int limit, const std::atomic_bool* cancel) {
    LibrarySearchResult result;
    try {
        Walk walk{words, limit, cancel, result, {}, {}};
        for (const QString& folder : folders) {
            if (walk.stopped()) break;
            walk.run(folder);
        }
        result.cancelled = cancel && cancel->load();
    } catch (const std::exception& e) {
        // Matches collected before the exception stay in the result next to the failure text.
        result.failure = QString::fromUtf8(e.what());
    }
    return result;
}

LibrarySearch::LibrarySearch(QObject* parent) : QObject(parent) {
    qRegisterMetaType<morvelin::LibrarySearchResult>("morvelin::LibrarySearchResult");
}

LibrarySearch::~LibrarySearch() {
    // All flags are raised before the first wait, so the walks wind down together. The waits must
    // end before this object goes, as the workers still post to it.
    for (Run& run : _runs)
        run.cancel->store(true);
    for (Run& run : _runs) {
        run.thread->wait();
        delete run.thread;
    }
}

quint64 LibrarySearch::start(const QStringList& folders, const QStringList& words, int limit) {
    cancel();
    // cancel() has already raised the number once, so numbers grow by two per start: the first
    // search gets 2.
    const quint64 number = ++_current;
    auto flag = std::make_shared<std::atomic_bool>(false);
    QThread* thread = QThread::create([this, folders, words, limit, flag, number] {
        LibrarySearchResult result = walk_library_search(folders, words, limit, flag.get());
        QMetaObject::invokeMethod(
            this,
            [this, number, result = std::move(result)] {
                if (number == _current) {
                    // Cleared before the signal, so a slot may start the next search without its
                    // active mark being wiped afterwards.
                    _current_active = false;
                    Q_EMIT finished(number, result);
                }
            },
            Qt::QueuedConnection);
    });
    // With this object as context, the cleanup runs in its thread, so _runs and _running need no
    // lock.
    connect(thread, &QThread::finished, this, [this, thread] {
        for (auto it = _runs.begin(); it != _runs.end(); ++it) {
            if (it->thread != thread) continue;
            _runs.erase(it);
            --_running;
            thread->deleteLater();
            break;
        }
    });
    _runs.push_back({thread, flag});
    ++_running;
    _current_active = true;
    thread->start(QThread::LowPriority);
    return number;
}

void LibrarySearch::cancel() {
    for (Run& run : _runs)
        run.cancel->store(true);
    // Whatever the cancelled walks still report carries an older number.
    ++_current;
    // Does not wait: cancelled threads stay in _runs and count in running() until they end.
    _current_active = false;
}

} // namespace morvelin
