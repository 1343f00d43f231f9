#pragma once
// The program's own files: resource lookup and the default background picture.

#include <QString>
#include <QStringList>

namespace morvelin {

// The resource directory joined with `name` (no test that it exists).
QString resource_path(const QString& name);

// The folders and names the default background picture is looked for in, in order.
struct BackgroundSearch {
    QStringList folders;
    QStringList names;
};
BackgroundSearch default_background_search();

// Every folder with every name (folders first), normalised, repeats dropped.
QStringList background_candidates(const BackgroundSearch& search);

// The first candidate that is a regular file, logged "[DEFAULT BG] Found at: <path>"; "" when none
// (with the first 12 paths tried in the log).
QString get_default_background(const BackgroundSearch& search);
QString get_default_background();

} // namespace morvelin
