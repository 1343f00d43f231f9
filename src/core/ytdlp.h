#pragma once
// The video-site extraction adapter: search, flat playlist listing, stream links and downloads,
// all through the yt-dlp program run with an argument list. Every link comes after "--", so a
// link that begins with "-" is never read as an option; every run starts with "--ignore-config"
// in the media cache folder, so no planted yt-dlp.conf is read. Safe to call from worker threads.

#include "core/json_file.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace morvelin {

class YtDlp {
public:
    // Asked while a run waits; true ends the run at once (its program is killed).
    using CancelCheck = std::function<bool()>;

    struct Result {
        bool started = false;
        bool timed_out = false;
        bool cancelled = false;
        int exit_code = -1;
        QByteArray out;
        QByteArray err;
        bool ok() const { return started && !timed_out && exit_code == 0; }
        // The last non-empty line of the error output, for messages.
        QString error_text() const;
    };

    // The program in use: tools().YTDLP_EXECUTABLE, or "" when none.
    static QString executable();

    // True when `program` runs and answers --version with exit code 0 within the time-out.
    static bool probe_version(const QString& program, int timeout_ms = 8000,
                              QString* version = nullptr);

    // Runs the program with "--ignore-config", `options`, "--" and `links`. Kills it after
    // `timeout_ms`.
    static Result run(const QStringList& options, const QStringList& links, int timeout_ms,
                      const QString& program = QString(), const CancelCheck& cancelled = {});

    // A flat search of the video site: the entries of "ytsearch<count>:<query>" as JSON objects.
    static std::optional<ordered_json> search(const QString& query, int count, int timeout_ms,
                                              QString* error = nullptr);

    // The flat listing of a playlist or channel link: the JSON document yt-dlp prints.
    static std::optional<ordered_json> list_flat(const QString& link, int timeout_ms,
                                                 QString* error = nullptr);

    // The full description of one item (-J), for stream links and titles.
    static std::optional<ordered_json> describe(const QString& link, const QString& format,
                                                int timeout_ms, QString* error = nullptr);

    // The description of one item printed with exactly `options` (which must ask for -J or -j).
    static std::optional<ordered_json> describe_with(const QString& link,
                                                     const QStringList& options, int timeout_ms,
                                                     QString* error = nullptr,
                                                     const CancelCheck& cancelled = {});

    // A direct stream link for the item (-g with the format), or "" on failure.
    static QString extract_stream(const QString& link, const QString& format, int timeout_ms,
                                  QString* error = nullptr);

    // Downloads the item with the given options (format, output template, ...).
    static Result download(const QString& link, const QStringList& options, int timeout_ms,
                           const CancelCheck& cancelled = {});
};

} // namespace morvelin
