// Fails on purpose, the way the console's hooks must survive and report:
//   crash_probe unhandled   - a failure nobody catches, after the start-up log's fatal hook is set
//   crash_probe segfault    - a crash signal with two extra threads running
#include "console/startup_log.h"
#include "core/crash_guard.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <unistd.h>

static void deliberately_failing_step() { throw std::runtime_error("probe failure"); }

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "unhandled") == 0) {
        morvelin::install_global_exception_handler();
        morvelin::set_fatal_hook(morvelin::_morvelin_excepthook);
        deliberately_failing_step();
    }
    if (std::strcmp(mode, "segfault") == 0) {
        morvelin::install_fatal_stack_dump();
        std::atomic<bool> stop{false};
        std::thread a([&] { while (!stop) ::usleep(1000); });
        std::thread b([&] { while (!stop) ::usleep(1000); });
        ::usleep(50000);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        stop = true;
        a.join();
        b.join();
    }
    return 0;
}
