#pragma once
// What the window tests on the stand-in yt-dlp do around each case: a media folder of their
// own, placeholder local files, and a fresh stand-in once the last case's extractions ended.

#include "core/song.h"
#include "support/fake_ytdlp.h"

#include <QString>
#include <functional>
#include <memory>

namespace morvelin {
class MainWindow;
}

namespace morvelin::test {

// Waits up to 30 s until no extraction worker that `w` started runs any more.
bool extractions_done(MainWindow& w);

class YtDlpCases {
public:
    // Makes the "media" folder in the test's HOME.
    void open();
    // Drops the stand-in.
    void close() { _fake.reset(); }

    // Before a case: waits for the last case's extractions to end, runs `settle`, empties the
    // media cache and puts a fresh stand-in in a folder of its own. False when the extractions
    // still run.
    bool start_case(MainWindow& w, const std::function<void()>& settle);

    FakeYtDlp& fake() { return *_fake; }
    FakeYtDlp* operator->() { return _fake.get(); }
    const FakeYtDlp* operator->() const { return _fake.get(); }
    const QString& dir() const { return _dir; }

    // `name` in the media folder, written as 4096 placeholder bytes unless it is there already.
    QString media(const QString& name) const;
    // A local song by "Artist" whose file is the placeholder "<title>.mp3".
    SongPtr local_song(const QString& title) const;

private:
    std::unique_ptr<FakeYtDlp> _fake;
    QString _dir;
    int _count = 0;
};

} // namespace morvelin::test
