/*
 * Reduces the play history to two hash tables, path to newest play and title to newest play, so
 * that a later query costs two lookups at most. Both sides must normalise their keys identically,
 * or plays would be missed.
 */
#include "core/play_history_index.h"

#include "core/config_manager.h"

namespace morvelin {

PlayHistoryIndex::PlayHistoryIndex(const std::vector<ordered_json>& history, int lookback) {
    // Keeps the larger time for a repeated key, so the result doesn't depend on the entries being
    // in date order.
    const auto newest = [](QHash<QString, double>& into, const QString& key, double when) {
        auto it = into.find(key);
        if (it == into.end())
            into.insert(key, when);
        else if (*it < when)
            *it = when;
    };
    int looked = 0;
    // Skipped entries use up the lookback too: with 3, one undated entry among the last three
    // leaves two indexed.
    for (auto it = history.rbegin(); it != history.rend() && looked < lookback; ++it, ++looked) {
        if (!it->is_object()) continue;
        const std::optional<double> when = parse_history_date(json_text_at(*it, "date"));
        if (!when) continue;
        const QString path = json_text_at(*it, "path");
        if (!path.isEmpty()) newest(_paths, normalize_path(path).toLower(), *when);
        const QString title = json_text_at(*it, "title").trimmed().toLower();
        if (!title.isEmpty()) newest(_titles, title, *when);
    }
}

bool PlayHistoryIndex::played_since(const QString& path, const QString& title,
                                    double cutoff) const {
    // A link skips only the path test; its title can still match.
    if (!path.isEmpty() && !path.startsWith(QLatin1String("http"))) {
        const auto it = _paths.constFind(normalize_path(path).toLower());
        if (it != _paths.cend() && *it >= cutoff) return true;
    }
    const QString t = title.trimmed().toLower();
    if (t.isEmpty()) return false;
    const auto it = _titles.constFind(t);
    return it != _titles.cend() && *it >= cutoff;
}

} // namespace morvelin
