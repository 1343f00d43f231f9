// Where the GUI thread stands while it keeps the event loop from coming back: with
// MORVELIN_STALL_SAMPLES=<file> set, a watcher thread signals the GUI thread (or, with
// MORVELIN_STALL_SAMPLES_ALL=1, every thread of the process) once a stretch without a loop turn
// passes 6 ms, and again every 4 ms while it lasts; each signalled thread writes its call stack
// to the file. Before each signal the watcher also writes what the kernel reports of the GUI
// thread (its system call, kernel stack and wait channel; the stack needs root), which says what
// a stall spent off the CPU waits for. The benchmark marks every loop turn with `turn()` and each
// step with `mark()`. Decode the file with addr2line (frames of the benchmark itself are offsets
// into it). With every thread signalled, a thread caught inside the dynamic loader can hang in
// `backtrace` while it holds the file, and the samples stop there.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace morvelin::bench {

class StallSampler {
public:
    static StallSampler& get() {
        static StallSampler sampler;
        return sampler;
    }

    // Starts watching from the calling thread (the GUI thread); nothing without the setting.
    void start() {
        const char* path = std::getenv("MORVELIN_STALL_SAMPLES");
        if (!path || !*path || _fd >= 0) return;
        _fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (_fd < 0) return;
        _all = std::getenv("MORVELIN_STALL_SAMPLES_ALL") != nullptr;
        _gui = pthread_self();
        _gui_tid = static_cast<long>(syscall(SYS_gettid));
        void* frames[4];
        backtrace(frames, 4); // loads the unwinder before any signal needs it
        struct sigaction action {};
        action.sa_handler = &StallSampler::on_signal;
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR2, &action, nullptr);
        turn();
        std::thread([this] { watch(); }).detach();
    }

    void turn() { _last_turn.store(now_ns()); }

    void mark(const char* what) {
        if (_fd < 0) return;
        char line[160];
        const int n = std::snprintf(line, sizeof line, "#### %s\n", what);
        write_all(line, n);
        turn();
    }

private:
    static long long now_ns() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec * 1000000000LL + t.tv_nsec;
    }

    void write_all(const char* data, int n) {
        if (n > 0 && ::write(_fd, data, static_cast<size_t>(n)) < 0) return;
    }

    static void on_signal(int) {
        StallSampler& self = get();
        void* frames[64];
        const int n = backtrace(frames, 64);
        pthread_mutex_lock(&self._write_lock);
        char line[80];
        const int k = std::snprintf(line, sizeof line, "---- sample tid %ld%s\n",
                                    static_cast<long>(syscall(SYS_gettid)),
                                    pthread_equal(pthread_self(), self._gui) ? " GUI" : "");
        self.write_all(line, k);
        backtrace_symbols_fd(frames, n, self._fd);
        pthread_mutex_unlock(&self._write_lock);
    }

    void signal_threads() {
        if (!_all) {
            pthread_kill(_gui, SIGUSR2);
            return;
        }
        DIR* dir = opendir("/proc/self/task");
        if (!dir) return;
        const long self = static_cast<long>(syscall(SYS_gettid));
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const long tid = std::atol(entry->d_name);
            if (tid != self) syscall(SYS_tgkill, getpid(), tid, SIGUSR2);
        }
        closedir(dir);
    }

    // What the kernel says the GUI thread is doing: the system call it sits in (number and
    // arguments) and its kernel stack, which say what a thread that is off the CPU waits for.
    void kernel_side() {
        for (const char* what : {"syscall", "stack", "wchan"}) {
            char path[96];
            std::snprintf(path, sizeof path, "/proc/self/task/%ld/%s", _gui_tid, what);
            const int fd = ::open(path, O_RDONLY);
            if (fd < 0) continue;
            char text[2048];
            const ssize_t n = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            if (n <= 0) continue;
            char head[64];
            const int k = std::snprintf(head, sizeof head, "---- kernel %s: ", what);
            pthread_mutex_lock(&_write_lock);
            write_all(head, k);
            write_all(text, static_cast<int>(n));
            write_all("\n", 1);
            pthread_mutex_unlock(&_write_lock);
        }
    }

    void watch() {
        long long sampled_turn = 0;
        int taken = 0;
        for (;;) {
            usleep(500);
            const long long last = _last_turn.load();
            if (last != sampled_turn) taken = 0;
            const long long late_ms = (now_ns() - last) / 1000000LL;
            if (late_ms >= 6 + 4 * taken && taken < 6) {
                sampled_turn = last;
                char line[64];
                const int n = std::snprintf(line, sizeof line, "==== stall %lld ms\n", late_ms);
                pthread_mutex_lock(&_write_lock);
                write_all(line, n);
                pthread_mutex_unlock(&_write_lock);
                kernel_side();
                signal_threads();
                ++taken;
            }
        }
    }

    int _fd = -1;
    bool _all = false;
    pthread_t _gui{};
    long _gui_tid = 0;
    std::atomic<long long> _last_turn{0};
    pthread_mutex_t _write_lock = PTHREAD_MUTEX_INITIALIZER;
};

} // namespace morvelin::bench
