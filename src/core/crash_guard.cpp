/*
 * Turns escaped exceptions and fatal signals into readable reports, on stdout and in a crash log
 * or on stderr. Exceptions caught at a guard are described, given a stack trace and appended to
 * the log, and the program carries on; one that reaches the terminate handler is reported and the
 * process ends. Fatal signals take a separate path that writes straight to stderr and avoids Qt,
 * stdio and locks, because the interrupted thread may hold any of them. The terminate handler and
 * the signal handlers work only once their install functions have run.
 */
#include "core/crash_guard.h"

#include "core/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace morvelin {

namespace {

std::mutex& crash_log_mutex() {
    static std::mutex m;
    return m;
}

// The demangler returns malloc'd memory, hence std::free as the deleter. A name it can't decode
// comes back unchanged, so plain C symbols pass through.
QString demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? QString::fromUtf8(out.get()) : QString::fromUtf8(name);
}

// For "morvelin::Foo<std::string>" the head is "morvelin::Foo", its last "::" is at 8, and the
// result from 10 on is "Foo<std::string>". Searching the whole name would have cut inside the
// argument.
QString strip_namespaces(const QString& name) {
    // Keep template arguments intact: cut at the last "::" before the first '<'.
    const int angle = name.indexOf(QLatin1Char('<'));
    const QString head = angle >= 0 ? name.left(angle) : name;
    const int colon = head.lastIndexOf(QStringLiteral("::"));
    return colon >= 0 ? name.mid(colon + 2) : name;
}

// Flushed at once because std::abort may follow, and it need not write out buffered stdio.
void print_line(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

std::function<void(const QString&)>& fatal_hook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

} // namespace

QString crash_log_file() { return data_file(QStringLiteral("crash_log.txt")); }

// The lock is held for the whole append, so entries from several threads don't mix. If the file
// can't be opened or takes fewer bytes than given, the first 200 characters of the message go to
// stdout instead.
void log_crash(const QString& message) {
    std::lock_guard<std::mutex> guard(crash_log_mutex());
    const QString path = crash_log_file();
    bool ok = false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::Append | QIODevice::WriteOnly)) {
        const QString rule(60, QLatin1Char('='));
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QString entry;
        entry += QLatin1Char('\n');
        entry += rule + QLatin1Char('\n');
        entry += QLatin1Char('[') + stamp + QStringLiteral("] ") + message + QLatin1Char('\n');
        entry += rule + QLatin1Char('\n');
        const QByteArray bytes = entry.toUtf8();
        ok = file.write(bytes) == bytes.size();
        file.close();
    }
    if (!ok)
        print_line(QStringLiteral("[ANTI-CRASH] log write failed: ") + message.left(200));
}

QString short_type_name(const std::type_info& type) {
    return strip_namespaces(demangle(type.name()));
}

// A null pointer gives "unknown" with empty text. The standard exceptions are caught by reference
// so that typeid sees the thrown class rather than std::exception.
FailureInfo describe_failure(std::exception_ptr failure) {
    FailureInfo info{QStringLiteral("unknown"), QString()};
    if (!failure)
        return info;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        info.type = short_type_name(typeid(e));
        info.text = QString::fromUtf8(e.what());
    } catch (const QString& text) {
        info.type = QStringLiteral("QString");
        info.text = text;
    } catch (const char* text) {
        info.type = QStringLiteral("const char*");
        info.text = QString::fromUtf8(text);
    } catch (...) {
        // The thrown value is out of reach here, but the C++ runtime still knows its type, so the
        // type is named and the text stays empty.
        if (const std::type_info* t = abi::__cxa_current_exception_type())
            info.type = short_type_name(*t);
    }
    return info;
}

// Frame 0 is this function and frame 1 its caller, so passing 2 normally starts the trace at
// whoever called the reporting function. At most 64 frames are captured.
QString capture_trace(int skip_frames) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    QString out = QStringLiteral("Traceback (most recent call first):");
    for (int i = skip_frames; i < count; ++i) {
        QString line = symbols ? QString::fromUtf8(symbols[i]) : QStringLiteral("?");
        // "binary(mangled+0x12) [0x...]": show the demangled function name.
        const int open = line.indexOf(QLatin1Char('('));
        const int plus = line.indexOf(QLatin1Char('+'), open);
        // In "app(_Z3foov+0x12)" the bracket is at 3 and the plus at 11, so the 7 characters
        // between are demangled, giving "app(foo()+0x12)". In "app(+0x12)" there is no name
        // between them and the line stays as it is.
        if (open >= 0 && plus > open + 1) {
            const QByteArray mangled = line.mid(open + 1, plus - open - 1).toUtf8();
            line = line.left(open + 1) + demangle(mangled.constData()) + line.mid(plus);
        }
        out += QStringLiteral("\n  ") + line;
    }
    // The symbol strings share one allocation with the array, so this single free releases them
    // all.
    std::free(symbols);
    return out;
}

// Called from a handler, this traces the way to the handler, since the frames below it down to the
// throw are already unwound. The summary is printed first, so it is out even if taking the trace
// throws.
void report_guarded_failure(const QString& cls, const char* method, std::exception_ptr failure) {
    const FailureInfo info = describe_failure(failure);
    const QString message = QStringLiteral("CRASH in %1.%2: %3: %4")
                                .arg(cls, QString::fromUtf8(method), info.type, info.text);
    print_line(QStringLiteral("[ANTI-CRASH] ") + message);
    QString trace;
    try {
        trace = capture_trace(2);
    } catch (...) {
    }
    log_crash(trace.isEmpty() ? message : message + QLatin1Char('\n') + trace);
}

SafeApplication::SafeApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool SafeApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const ExitRequest&) {
        // A request to exit is not a failure: it must pass through here unlogged to reach whoever
        // handles it.
        throw;
    } catch (...) {
        const FailureInfo info = describe_failure(std::current_exception());
        QString message;
        try {
            const QString r = receiver ? QString::fromUtf8(receiver->metaObject()->className())
                                       : QStringLiteral("?");
            const QString e = event ? short_type_name(typeid(*event)) : QStringLiteral("?");
            message = QStringLiteral("QT EVENT CRASH in %1/%2: %3: %4").arg(r, e, info.type, info.text);
        } catch (...) {
            message = QStringLiteral("QT EVENT CRASH: ") + info.text;
        }
        print_line(QStringLiteral("[ANTI-CRASH] ") + message);
        log_crash(message + QLatin1Char('\n') + capture_trace(2));
        // Reports the event as not handled, and the event loop goes on with the next one.
        return false;
    }
}

// Nothing may escape from here: an exception leaving a thread's function would end the whole
// process.
void _thread_exception_handler(std::exception_ptr failure) {
    try {
        const FailureInfo info = describe_failure(failure);
        const QString message =
            QStringLiteral("THREAD EXCEPTION: %1: %2").arg(info.type, info.text);
        print_line(QStringLiteral("[ANTI-CRASH] ") + message);
        log_crash(message + QLatin1Char('\n') + capture_trace(2));
    } catch (...) {
    }
}

// Unlike the event guard, this one makes no exception for ExitRequest: thrown in a worker, it is
// logged and goes no further.
void run_worker_guarded(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        _thread_exception_handler(std::current_exception());
    }
}

namespace {

[[noreturn]] void on_terminate() {
    static std::atomic<bool> entered{false};
    // A failure inside this handler, or a second thread arriving while it runs, aborts at once
    // instead of reporting again.
    if (entered.exchange(true))
        std::abort();
    std::exception_ptr failure = std::current_exception();
    try {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const ExitRequest& exit_request) {
                // An uncaught exit request still ends with its own code, skipping static
                // destructors and atexit handlers.
                std::_Exit(exit_request.code);
            } catch (...) {
            }
        }
        const FailureInfo info = describe_failure(failure);
        const QString trace = capture_trace(2);
        // A hook replaces the default report entirely, so nothing is logged here when one is set.
        if (fatal_hook()) {
            fatal_hook()(QStringLiteral("%1: %2\n%3").arg(info.type, info.text, trace));
        } else {
            const QString message =
                QStringLiteral("UNHANDLED EXCEPTION: %1: %2").arg(info.type, info.text);
            print_line(QString());
            print_line(QStringLiteral("[ANTI-CRASH] ") + message);
            log_crash(message + QLatin1Char('\n') + trace);
            const QByteArray bytes = trace.toUtf8() + '\n';
            std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        }
    } catch (...) {
    }
    // A terminate handler must not return. The SIGABRT raised here also triggers the all-thread
    // dump if that is installed.
    std::abort();
}

// --- stack dump of every thread on a crash signal -------------------------------------------

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::atomic<int> g_dumped_threads{0};
// A function because SIGRTMIN is not a compile-time constant in glibc.
int dump_signal() { return SIGRTMIN + 4; }

void write_stderr(const char* text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Digits are filled in from the end of the buffer: for -42, '2' goes to 30, '4' to 29 and '-' to
// 28. No formatting function is used, since this runs inside signal handlers.
void write_number(long value) {
    char buf[32];
    int pos = 31;
    buf[pos] = '\0';
    bool negative = value < 0;
    unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do {
        buf[--pos] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && pos > 1);
    if (negative)
        buf[--pos] = '-';
    write_stderr(buf + pos);
}

void dump_this_thread() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    write_stderr("\nThread ");
    write_number(static_cast<long>(::syscall(SYS_gettid)));
    write_stderr(" (most recent call first):\n");
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

void on_dump_request(int) {
    dump_this_thread();
    // Counted only after the stack is written, because the waiting thread ends the process once
    // the count is reached.
    g_dumped_threads.fetch_add(1);
}

// Dumps its own stack, signals every other thread to do the same, then waits up to 200 steps of 5
// ms, one second, for their answers. Finally it restores the default action and raises the signal
// again, so the process ends with the original signal.
void on_fatal_signal(int sig) {
    write_stderr("\nFatal signal ");
    write_number(sig);
    write_stderr(": stacks of all threads follow\n");
    dump_this_thread();
    const long self = static_cast<long>(::syscall(SYS_gettid));
    const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY);
    int asked = 0;
    if (fd >= 0) {
        char buf[4096];
        for (;;) {
            // The directory is read by raw system call because opendir allocates memory, which
            // could deadlock if the crash happened inside malloc.
            const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (long off = 0; off < n;) {
                auto* entry = reinterpret_cast<struct dirent64*>(buf + off);
                off += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] < '0' || name[0] > '9')
                    continue;
                long tid = 0;
                for (const char* p = name; *p >= '0' && *p <= '9'; ++p)
                    tid = tid * 10 + (*p - '0');
                if (tid == self)
                    continue;
                // Only signals that were delivered count, so a thread that has just ended is not
                // waited for.
                if (::syscall(SYS_tgkill, ::getpid(), tid, dump_signal()) == 0)
                    ++asked;
            }
        }
        ::close(fd);
    }
    // Give the other threads a moment to write their stacks.
    for (int i = 0; i < 200 && g_dumped_threads.load() < asked; ++i)
        ::usleep(5000);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

void install_global_exception_handler() { std::set_terminate(on_terminate); }

// Also installs the terminate handler, so a hook takes effect without a separate install call.
void set_fatal_hook(std::function<void(const QString&)> hook) {
    fatal_hook() = std::move(hook);
    std::set_terminate(on_terminate);
}

bool install_fatal_stack_dump() {
    // backtrace() loads libgcc lazily; do it now, not inside a signal handler.
    void* warm[2];
    ::backtrace(warm, 2);
    // Gives the handler room to run when the normal stack has overflowed. It is static because the
    // kernel keeps using it after this function returns, and it serves the calling thread only.
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction dump{};
    dump.sa_handler = on_dump_request;
    sigemptyset(&dump.sa_mask);
    // Lets system calls interrupted in the dumped threads resume where the kernel allows it.
    dump.sa_flags = SA_RESTART;
    bool ok = ::sigaction(dump_signal(), &dump, nullptr) == 0;
    struct sigaction fatal{};
    fatal.sa_handler = on_fatal_signal;
    sigemptyset(&fatal.sa_mask);
    // The handler is reset on entry, so a second fault of the same kind while dumping ends the
    // process rather than starting over.
    fatal.sa_flags = SA_ONSTACK | SA_RESETHAND;
    // The call comes before "&& ok", so one failed registration doesn't stop the remaining signals
    // from being set up.
    for (int sig : kFatalSignals)
        ok = ::sigaction(sig, &fatal, nullptr) == 0 && ok;
    return ok;
}

} // namespace morvelin
