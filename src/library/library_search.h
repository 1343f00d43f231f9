#pragma once
// The recursive search of the library folders: the walk itself, and LibrarySearch, which runs
// it on a worker thread so a large library never freezes the console.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

class QThread;

namespace morvelin {

struct LibrarySearchResult {
    QStringList paths;          // matches in walk order, each once
    bool limit_reached = false; // the walk stopped at the limit
    QStringList walk_failures;  // "<folder>: <failure>" per folder that could not be walked
    QString failure;            // set when the search as a whole failed
    bool cancelled = false;
};

// The query's words: the text stripped, in lower case, split at white space.
QStringList library_search_words(const QString& query);

// Walks each folder top-down (hidden names, links and non-media files left out) and collects the
// files whose "<stem> <name> <parent> <folder>" holds every word, up to `limit` matches.
// `cancel` is polled once per folder.
LibrarySearchResult walk_library_search(const QStringList& folders, const QStringList& words,
                                        int limit, const std::atomic_bool* cancel = nullptr);

// Runs one walk at a time on a worker thread. A newer search cancels the older one, whose
// result is never delivered.
class LibrarySearch : public QObject {
    Q_OBJECT
public:
    explicit LibrarySearch(QObject* parent = nullptr);
    // Cancels the running walks and waits for them.
    ~LibrarySearch() override;

    // Starts a walk; answers its number, which `finished` carries.
    quint64 start(const QStringList& folders, const QStringList& words, int limit);
    // Drops the running walk's result.
    void cancel();
    quint64 current() const { return _current; }
    // Walk threads not yet ended (cancelled ones included).
    int running() const { return _running; }
    bool busy() const { return _running > 0 && _current_active; }

Q_SIGNALS:
    void finished(quint64 number, const morvelin::LibrarySearchResult& result);

private:
    struct Run {
        QThread* thread = nullptr;
        std::shared_ptr<std::atomic_bool> cancel;
    };
    std::vector<Run> _runs;
    quint64 _current = 0;
    int _running = 0;
    bool _current_active = false;
};

} // namespace morvelin
