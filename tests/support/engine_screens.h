#pragma once
// A screen manager on one engine with a mixer preview window of its own, for the tests that
// drive DualScreenManager without the console; made again when a test asks for another engine.

#include <QString>
#include <QWidget>
#include <memory>

namespace morvelin {
class DualScreenManager;
}

namespace morvelin::test {

class EngineScreens {
public:
    EngineScreens();
    ~EngineScreens();

    // The manager on `engine`: the one already running there, else a new one with a fresh
    // preview right of the output area (`made` says which). Ends the test program when the
    // engine cannot be used.
    DualScreenManager& start(const QString& engine, bool* made = nullptr);
    // Drops the manager and its preview; the next start makes both again.
    void reset();

    DualScreenManager* get() const { return _dsm.get(); }
    QWidget* preview() const { return _preview.get(); }

private:
    QString _engine;
    std::unique_ptr<QWidget> _preview;
    std::unique_ptr<DualScreenManager> _dsm;
};

} // namespace morvelin::test
