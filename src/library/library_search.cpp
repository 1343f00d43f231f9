#include "library/library_search.h"

#include "library/library_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <exception>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace morvelin {

namespace {

struct Walk {
    const QStringList& words;
    int limit;
    const std::atomic_bool* cancel;
    LibrarySearchResult& result;
    QSet<QString> seen;
    QStringList pending; // words a folder's own texts do not hold

    bool stopped() const {
        return result.limit_reached || (cancel && cancel->load(std::memory_order_relaxed));
    }

    // `folder_lower` holds both the parent's name and the whole folder path.
    void prepare_folder(const QString& folder_lower) {
        pending.clear();
        for (const QString& word : words)
            if (!folder_lower.contains(word)) pending << word;
    }

    void consider_file(const QString& folder, const QString& name) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0) return;
        if (!is_library_media_extension(name.mid(dot))) return;
        if (!pending.isEmpty()) {
            // A word holds no white space, so it can only lie within one of the joined texts;
            // the stem is part of the name.
            const QString lower = name.toLower();
            for (const QString& word : pending)
                if (!lower.contains(word)) return;
        }
        const QString path = folder + QDir::separator() + name;
        if (seen.contains(path)) return;
        seen.insert(path);
        result.paths << path;
        if (result.paths.size() >= limit) result.limit_reached = true;
    }

    // Lists one folder: its media files are matched at once, its subfolders returned in order.
    QStringList visit(const QString& folder) {
        QStringList subfolders;
        prepare_folder(folder.toLower());
#ifndef Q_OS_WIN
        const QByteArray encoded = QFile::encodeName(folder);
        DIR* dir = opendir(encoded.constData());
        if (!dir) {
            result.walk_failures << folder + QStringLiteral(": ") +
                                        QString::fromLocal8Bit(std::strerror(errno));
            return subfolders;
        }
        const int fd = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '\0' || name[0] == '.') continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                subfolders << folder + QDir::separator() + QFile::decodeName(name);
            } else if (type == DT_REG) {
                consider_file(folder, QFile::decodeName(name));
                if (stopped()) break;
            }
        }
        closedir(dir);
#else
        QString failure;
        const auto entries = list_dir_entries(folder, &failure);
        if (!entries) {
            result.walk_failures << folder + QStringLiteral(": ") + failure;
            return subfolders;
        }
        for (const LibraryEntry& entry : *entries) {
            if (entry.is_dir) {
                subfolders << entry.path;
            } else {
                consider_file(folder, entry.name);
                if (stopped()) break;
            }
        }
#endif
        return subfolders;
    }

    void run(const QString& root) {
        // Depth first, each folder before its subfolders, subfolders in listing order.
        QStringList stack{root};
        while (!stack.isEmpty() && !stopped()) {
            const QString folder = stack.takeLast();
            const QStringList subfolders = visit(folder);
            for (auto it = subfolders.crbegin(); it != subfolders.crend(); ++it)
                stack << *it;
        }
    }
};

} // namespace

QStringList library_search_words(const QString& query) {
    return query.trimmed().toLower().split(QRegularExpression(QStringLiteral("\\s+")),
                                           Qt::SkipEmptyParts);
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
        result.failure = QString::fromUtf8(e.what());
    }
    return result;
}

LibrarySearch::LibrarySearch(QObject* parent) : QObject(parent) {
    qRegisterMetaType<morvelin::LibrarySearchResult>("morvelin::LibrarySearchResult");
}

LibrarySearch::~LibrarySearch() {
    for (Run& run : _runs)
        run.cancel->store(true);
    for (Run& run : _runs) {
        run.thread->wait();
        delete run.thread;
    }
}

quint64 LibrarySearch::start(const QStringList& folders, const QStringList& words, int limit) {
    cancel();
    const quint64 number = ++_current;
    auto flag = std::make_shared<std::atomic_bool>(false);
    QThread* thread = QThread::create([this, folders, words, limit, flag, number] {
        LibrarySearchResult result = walk_library_search(folders, words, limit, flag.get());
        QMetaObject::invokeMethod(
            this,
            [this, number, result = std::move(result)] {
                if (number == _current) {
                    _current_active = false;
                    Q_EMIT finished(number, result);
                }
            },
            Qt::QueuedConnection);
    });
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
    _current_active = false;
}

} // namespace morvelin
