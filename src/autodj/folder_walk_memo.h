#pragma once
// FolderWalkMemo: what the last complete walk of a set of folders found, so an unchanged tree
// need not be read again.

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace morvelin {

// What a walk of the roots that ran to its end found: every folder it listed with the folder's
// modification time, and the MP3s in the order found. Adding, removing or renaming an entry
// changes its folder's time, so while every folder keeps its time a new walk would find the same.
struct FolderWalkMemo {
    QStringList roots;
    std::vector<std::pair<QString, qint64>> folders; // path, modification time in ms
    QStringList mp3s;
    bool complete = false;

    // Answers for a walk of `roots`: complete, the same roots, and no folder changed or went
    // (one look at each folder's time, no folder read).
    bool holds(const QStringList& roots) const;
};

} // namespace morvelin
