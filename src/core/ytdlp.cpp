/*
 * Runs yt-dlp as a child process and turns its output into JSON documents, links or raw results.
 * The public calls build an option list and go through `run`, which adds the "--" separator, and
 * then `run_program`, which starts the process, waits, kills it on time-out or cancellation and
 * collects both outputs. The JSON calls pass the result to `parse_document`, which gives nullopt
 * and an error text for a failed run or an unreadable answer. No state is kept between calls.
 */
#include "core/ytdlp.h"

#include "core/child_process.h"
#include "core/discovery.h"
#include "core/json_reader.h"
#include "core/media_cache.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>

namespace morvelin {

QString YtDlp::Result::error_text() const {
    // Reads the lines from the end, so the program's last message wins over the general texts
    // below. Those are tried from the most specific to the plain exit code.
    const QList<QByteArray> lines = err.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = QString::fromUtf8(*it).trimmed();
        if (!line.isEmpty())
            return line;
    }
    if (cancelled)
        return QStringLiteral("cancelled");
    if (timed_out)
        return QStringLiteral("timed out");
    if (!started)
        return QStringLiteral("yt-dlp could not be started");
    return QStringLiteral("yt-dlp exited with code %1").arg(exit_code);
}

QString YtDlp::executable() { return tools().YTDLP_EXECUTABLE.value_or(QString()); }

// yt-dlp reads a "yt-dlp.conf" from the folder it starts in, and from the user's folders; such
// a file can add --exec (runs any command), a proxy or output paths. Every run reads none and
// starts in the media cache folder.
static YtDlp::Result run_program(const QString& program, const QStringList& arguments,
                                 int timeout_ms, const YtDlp::CancelCheck& cancelled = {}) {
    YtDlp::Result result;
    // The untouched result says not started with exit code -1, so ok() is false.
    if (program.isEmpty())
        return result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(QStringList{QStringLiteral("--ignore-config")} + arguments);
    const QString cache = _yt_cache_dir();
    process.setWorkingDirectory(cache.isEmpty() ? QDir::homePath() : cache);
    // With the null device as input, a program that asks a question reads end of file instead of
    // waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    prepare_child_process(process);
    process.start();
    if (!process.waitForStarted(5000)) {
        // The reason goes into `err`, where error_text() picks it up like output of the program
        // itself.
        result.err = process.errorString().toUtf8();
        return result;
    }
    result.started = true;
    bool finished = false;
    if (!cancelled) {
        finished = process.waitForFinished(timeout_ms);
    } else {
        // Short waits, so a caller that is shutting down is not held for the whole time-out.
        QElapsedTimer waited;
        waited.start();
        while (!finished && waited.elapsed() < timeout_ms) {
            if (cancelled()) {
                result.cancelled = true;
                break;
            }
            const qint64 left = timeout_ms - waited.elapsed();
            // Waits at most 100 ms between two cancel checks: with 60 ms left it waits 60. The
            // lower bound of 1 matters because the time may run out after the loop test, and a
            // negative wait would have no limit.
            finished = process.waitForFinished(static_cast<int>(std::clamp<qint64>(left, 1, 100)));
            // waitForFinished also answers false for a process that has already ended. Without
            // this test such a run would go on to count as timed out.
            if (!finished && process.state() == QProcess::NotRunning)
                finished = true;
        }
    }
    if (!finished) {
        // A cancelled run is not marked as timed out too, so messages can tell the two apart.
        result.timed_out = !result.cancelled;
        process.kill();
        // Gives the killed program up to two seconds to go, so that its last output can still be
        // read below.
        process.waitForFinished(2000);
    }
    result.out = process.readAllStandardOutput();
    result.err += process.readAllStandardError();
    // A killed run keeps exit code -1, and a crash gets -1 as well. That is what makes ok() false
    // for a cancelled run, since ok() does not look at `cancelled`.
    if (finished)
        result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

bool YtDlp::probe_version(const QString& program, int timeout_ms, QString* version) {
    const Result r = run_program(program, {QStringLiteral("--version")}, timeout_ms);
    // Written after a failed run too, so the caller must go by the returned value and not by the
    // text.
    if (version)
        *version = QString::fromUtf8(r.out).trimmed();
    return r.ok();
}

YtDlp::Result YtDlp::run(const QStringList& options, const QStringList& links, int timeout_ms,
                         const QString& program, const CancelCheck& cancelled) {
    QStringList arguments = options;
    // The separator stands between options and links; anything after it is taken as a link.
    arguments << QStringLiteral("--");
    arguments << links;
    return run_program(program.isEmpty() ? executable() : program, arguments, timeout_ms,
                       cancelled);
}

static std::optional<ordered_json> parse_document(const YtDlp::Result& r, QString* error) {
    if (!r.ok()) {
        if (error)
            *error = r.error_text();
        return std::nullopt;
    }
    JsonParse parsed = parse_json(r.out, JsonBounds::tool_output());
    if (parsed.ok) return std::move(parsed.value);
    if (error) *error = QStringLiteral("unreadable yt-dlp answer: ") + parsed.error;
    return std::nullopt;
}

std::optional<ordered_json> YtDlp::search(const QString& query, int count, int timeout_ms,
                                          QString* error) {
    // A count of 5 and the query "blue moon" give "ytsearch5:blue moon", which yt-dlp takes in the
    // place of a link.
    const QString term = QStringLiteral("ytsearch%1:%2").arg(count).arg(query);
    auto doc = parse_document(run({QStringLiteral("--flat-playlist"), QStringLiteral("-J"),
                                   QStringLiteral("--no-warnings")},
                                  {term}, timeout_ms),
                              error);
    if (!doc)
        return std::nullopt;
    if (doc->is_object() && doc->contains("entries") && (*doc)["entries"].is_array())
        return (*doc)["entries"];
    // An answer without an entries list counts as a search with no hits, while nullopt means that
    // the search itself failed.
    return ordered_json::array();
}

std::optional<ordered_json> YtDlp::list_flat(const QString& link, int timeout_ms, QString* error) {
    // Unlike `search`, this hands on the whole document, so the caller finds the entries inside
    // it.
    return parse_document(run({QStringLiteral("--flat-playlist"), QStringLiteral("-J"),
                               QStringLiteral("--no-warnings")},
                              {link}, timeout_ms),
                          error);
}

std::optional<ordered_json> YtDlp::describe(const QString& link, const QString& format,
                                            int timeout_ms, QString* error) {
    QStringList options{QStringLiteral("-J"), QStringLiteral("--no-playlist"),
                        QStringLiteral("--no-warnings")};
    // Without a format, yt-dlp makes its own choice.
    if (!format.isEmpty())
        options << QStringLiteral("-f") << format;
    return parse_document(run(options, {link}, timeout_ms), error);
}

std::optional<ordered_json> YtDlp::describe_with(const QString& link, const QStringList& options,
                                                 int timeout_ms, QString* error,
                                                 const CancelCheck& cancelled) {
    return parse_document(run(options, {link}, timeout_ms, QString(), cancelled), error);
}

QString YtDlp::extract_stream(const QString& link, const QString& format, int timeout_ms,
                              QString* error) {
    QStringList options{QStringLiteral("-g"), QStringLiteral("--no-playlist"),
                        QStringLiteral("--no-warnings")};
    if (!format.isEmpty())
        options << QStringLiteral("-f") << format;
    const Result r = run(options, {link}, timeout_ms);
    if (!r.ok()) {
        if (error)
            *error = r.error_text();
        return {};
    }
    // The answer may hold several lines. The first one that is a web link is returned, and other
    // text is passed over.
    for (const QByteArray& line : r.out.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")))
            return text;
    }
    if (error)
        *error = QStringLiteral("no stream link in yt-dlp answer");
    return {};
}

YtDlp::Result YtDlp::download(const QString& link, const QStringList& options, int timeout_ms,
                              const CancelCheck& cancelled) {
    // The raw result goes back unjudged; the caller has to ask ok().
    return run(options, {link}, timeout_ms, QString(), cancelled);
}

} // namespace morvelin
