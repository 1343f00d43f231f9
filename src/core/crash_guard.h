#pragma once
// The failure guard: one handler's failure is logged and survived, never allowed to stop a show.

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <type_traits>
#include <typeinfo>

namespace morvelin {

// Thrown to end the process on purpose; the guard lets it through.
struct ExitRequest {
    int code = 0;
};

// "crash_log.txt" in the data directory.
QString crash_log_file();

// Appends one entry to the crash log (creating its folder). Never fails: when the write fails
// it prints "[ANTI-CRASH] log write failed: <first 200 characters>".
void log_crash(const QString& message);

// The readable name of a type, without namespaces ("MainWindow", "runtime_error").
QString short_type_name(const std::type_info& type);

// Type name and text of a caught failure ("runtime_error", "disk full").
struct FailureInfo {
    QString type;
    QString text;
};
FailureInfo describe_failure(std::exception_ptr failure);

// The calling thread's stack, one frame a line.
QString capture_trace(int skip_frames = 1);

// Prints "[ANTI-CRASH] CRASH in <cls>.<method>: <type>: <text>" and logs it with the trace.
void report_guarded_failure(const QString& cls, const char* method, std::exception_ptr failure);

// Runs `operation`; any failure but an exit request is reported and a neutral value returned
// (false for bool, an empty value for everything else).
template <typename F>
auto crash_protect_named(const QString& cls, const char* method, F&& operation)
    -> decltype(operation()) {
    using R = decltype(operation());
    try {
        return operation();
    } catch (const ExitRequest&) {
        throw;
    } catch (...) {
        report_guarded_failure(cls, method, std::current_exception());
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
}

// The guard for a method: `return crash_protect(this, "method", [&] { ... });`
template <typename Self, typename F>
auto crash_protect(const Self* self, const char* method, F&& operation) -> decltype(operation()) {
    QString cls = QStringLiteral("unknown");
    if (self)
        cls = short_type_name(typeid(*self));
    return crash_protect_named(cls, method, std::forward<F>(operation));
}

// The application object: a failure escaping an event handler is logged, the event counts as
// not handled, and the program goes on.
class SafeApplication : public QApplication {
    Q_OBJECT
public:
    SafeApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Reports a failure that escaped a worker thread: "[ANTI-CRASH] THREAD EXCEPTION: <type>: <text>".
void _thread_exception_handler(std::exception_ptr failure);

// Runs a worker thread's body; a failure that escapes it goes to _thread_exception_handler.
void run_worker_guarded(const std::function<void()>& body);

// Installs the handler of failures nobody caught: prints
// "[ANTI-CRASH] UNHANDLED EXCEPTION: <type>: <text>", logs it with the trace, prints the trace.
void install_global_exception_handler();

// Replaces the unhandled-failure handler (main installs the start-up log's fatal hook).
// The hook receives the failure text with its trace; afterwards the process aborts.
void set_fatal_hook(std::function<void(const QString& trace)> hook);

// Dumps the stack of every thread to the error stream on a crash signal.
bool install_fatal_stack_dump();

} // namespace morvelin
