#pragma once
// Lets a test run as root see a folder's permissions as an ordinary user does.

namespace morvelin::test {

// While alive, the calling thread (and the threads it starts meanwhile) lacks the capabilities
// that let root read any folder; they come back when it ends.
class WithoutFileOverride {
public:
    WithoutFileOverride();
    ~WithoutFileOverride();
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;
    // Whether the capabilities were dropped (false when the process never had them).
    bool active() const { return _active; }

private:
    bool _active = false;
};

} // namespace morvelin::test
