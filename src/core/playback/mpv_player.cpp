/*
 * Drives playback through one of two engines: an in-process libvlc mode, tried first, or a child
 * mpv process reached over a local socket or named pipe. In libvlc mode the public calls are
 * handed on to that player. Otherwise they become JSON lines: _request waits for the reply, _send
 * and _command_noreply do not. Each write first drains what mpv has sent, and _watch_line and
 * _keep_asked pick item state and early answers out of those lines. _lock guards the socket, the
 * receive buffer and this bookkeeping. Requests return empty until _connect_ipc or start_progress
 * has connected.
 */
#include "core/playback/mpv_player.h"

#include "core/child_process.h"
#include "core/clock.h"
#include "core/discovery.h"
#include "core/json_file.h"
#include "core/log.h"
#include "core/playback/ipc_folders.h"
#include "core/playback/libvlc_mode.h"
#include "core/playback/mpv_ipc.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace morvelin {

namespace {

// Besides the start-up, this window bounds how long a newly loaded item or an added video track
// may count as still opening.
constexpr int kConnectWindowMs = 5000;
constexpr int kRetryWaitMs = 50;
// A write that mpv does not take within this time means mpv has stopped reading its socket.
constexpr int kWriteTimeoutMs = 1000;
#ifdef Q_OS_WIN
constexpr int kConnectAttemptMs = 500;
constexpr int kReplyWaitMs = 2000;
// One wait lasts no longer than this, so the loop looks at the pipe's state again before the whole
// reply time is used up.
constexpr int kReadSliceMs = 300;
#else
// The shortest wait for a reply; _reply_wait_ms() lengthens it while mpv starts or opens an item.
constexpr int kReceiveTimeoutMs = 1000;
// How long mpv may stay silent after a reply failed to come before it counts as hung.
constexpr int kHungAfterMs = 5000;
// sockaddr_un holds 108 bytes with the terminating zero.
constexpr int kMaxSocketPath = 107;
#endif

// Text is not converted, not even "5". An invalid value, which is what a failed request returns,
// gives nullopt too, so the caller's default applies.
std::optional<double> as_number(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

// The fallback stands in for a missing answer as well as for a value of another type.
bool as_bool(const QVariant& value, bool fallback) {
    return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
}

// mpv answers a loop point as seconds or as the text "no".
QVariant as_loop_point(const QVariant& value) {
    if (const auto seconds = as_number(value)) return *seconds;
    if (value.typeId() == QMetaType::QString) return value;
    return {};
}

// For an option x, true gives "--x", false "--x=no", an empty value "--x=" and 5 "--x=5". Booleans
// are handled first because their text would be "true" or "false".
QString option_argument(const QString& name, const QVariant& value) {
    const QString flag = QStringLiteral("--") + mpv_property_name(name);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? flag : flag + QStringLiteral("=no");
    if (!value.isValid() || value.isNull() || value.toString().isEmpty())
        return flag + QLatin1Char('=');
    return flag + QLatin1Char('=') + value.toString();
}

// The verb is brought to one spelling, so the tests for loadfile, video-add and get_property do
// not depend on its case. An empty list gives an empty text, which matches none of them.
QString first_word(const QVariantList& words) {
    return words.isEmpty() ? QString() : mpv_property_name(words.first().toString().toLower());
}

// Properties that mpv never changes by itself here (no input bindings, no per-file options).
bool settles(const QString& name) {
    // A name listed here is answered from _settled until a command that mentions it goes out, so
    // one that mpv changes by itself would be read stale.
    return name == QLatin1String("speed") || name == QLatin1String("volume");
}

} // namespace

QStringList MPVPlayer::mpv_arguments(const QString& ipc_path, const std::optional<QString>& wid,
                                     const PlayerOptions& options) {
    // --idle keeps mpv running without a file, before the first load and after a stop. --keep-open
    // holds an item at its end instead of closing it, which is what lets item_ended() read
    // eof-reached.
    QStringList args{
        QStringLiteral("--idle=yes"), QStringLiteral("--force-window=immediate"),
        QStringLiteral("--keep-open=yes"), QStringLiteral("--loop-file=no"),
        QStringLiteral("--no-input-default-bindings"), QStringLiteral("--no-terminal"),
        QStringLiteral("--input-ipc-server=") + ipc_path, QStringLiteral("--vo=gpu"),
        QStringLiteral("--hwdec=auto"), QStringLiteral("--sub-auto=all"),
        QStringLiteral("--osc=no"), QStringLiteral("--osd-level=0"),
        QStringLiteral("--no-audio-display"), QStringLiteral("--image-display-duration=inf"),
        // The ytdl hook stays loaded for good: switching the option off unloads the
        // hook script and switching it on loads it again in the background, so a
        // page loaded in that moment found no hook and failed. Its fallback for an
        // http(s) link that fails to open is off (every link is excluded): a page
        // goes to it as "ytdl://<link>", and a plain stream never does.
        QStringLiteral("--ytdl=yes"), QStringLiteral("--script-opts-append=ytdl_hook-exclude=.")};
    // With a window id mpv draws into that native window instead of opening its own.
    if (wid) args << QStringLiteral("--wid=") + *wid;
    // The ytdl hook picks up a later change of its script options only after it handled the
    // hooks already waiting, so a link loaded at once after the change would miss it.
    if (const auto& ytdlp = tools().YTDLP_EXECUTABLE; ytdlp && !ytdlp->isEmpty())
        args << QStringLiteral("--script-opts-append=ytdl_hook-ytdl_path=") + *ytdlp;
    // The caller's options come last, since a later option overrides an earlier one of the same
    // name.
    for (const auto& [name, value] : options)
        args << option_argument(name, value);
    return args;
}

// Returns with a connected player or throws; the other constructor with PlayerStart::background
// leaves the connecting to start_progress().
MPVPlayer::MPVPlayer(const std::optional<QString>& wid, const PlayerOptions& options)
    : MPVPlayer(wid, options, PlayerStart::wait) {}

// Tries libvlc first and falls back to mpv when its start throws. In libvlc mode _proc and _sock
// stay null, which is why the public methods test _vlc_mode before touching them. Throws
// std::runtime_error when neither engine is there.
MPVPlayer::MPVPlayer(const std::optional<QString>& wid, const PlayerOptions& options,
                     PlayerStart start)
    : _wid(wid), _options(options) {
    if (tools().VLC_AVAILABLE) {
        try {
            _vlc_mode = start_libvlc_mode(wid, options);
            _backend = QStringLiteral("vlc");
            _alive = true;
            return;
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[VLC] start failed, fallback MPV: ") +
                        QString::fromUtf8(e.what()));
        }
    }
    if (!tools().MPV_AVAILABLE || !tools().MPV_EXECUTABLE)
        throw std::runtime_error("Neither VLC nor mpv is available");
    try {
        _start_mpv(start);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the process, the
        // socket and the folder are released here.
        _shut_down_mpv();
        throw;
    }
}

// An exception leaving a destructor would end the program, so whatever terminate() throws is
// dropped.
MPVPlayer::~MPVPlayer() {
    try {
        terminate();
    } catch (...) {
    }
}

// Launches mpv with a fresh IPC address. With PlayerStart::wait it returns once connected; with
// background it returns right after the launch, and a failed launch shows up later in
// start_progress().
void MPVPlayer::_start_mpv(PlayerStart start) {
#ifdef Q_OS_WIN
    // The process id alone would give two players of this program the same pipe, so eight hex
    // digits of a random id are added.
    const QString uuid = QUuid::createUuid().toString(QUuid::Id128).left(8);
    _sock_path = QStringLiteral("\\\\.\\pipe\\mpv-morvelin-%1-%2")
                     .arg(QCoreApplication::applicationPid())
                     .arg(uuid);
#else
    // A folder of our own (mode 0700) instead of a guessable name in the shared temporary
    // folder: nobody else can plant a socket there before mpv creates its own.
    _sock_dir = std::make_unique<QTemporaryDir>(
        ipc_folder_template(QDir::tempPath(), QCoreApplication::applicationPid()));
    if (!_sock_dir->isValid())
        throw std::runtime_error("No se pudo iniciar mpv: cannot create the IPC folder: " +
                                 _sock_dir->errorString().toStdString());
    _sock_path = _sock_dir->filePath(
        QStringLiteral("mpv-morvelin-%1.sock").arg(QCoreApplication::applicationPid()));
    // The limit counts encoded bytes, not characters: a path with accented letters takes more
    // bytes than its length shows. 107 bytes and the terminating zero fill the 108.
    if (QFile::encodeName(*_sock_path).size() > kMaxSocketPath)
        throw std::runtime_error("No se pudo iniciar mpv: IPC socket path too long: " +
                                 _sock_path->toStdString());
#endif

    _proc = std::make_unique<QProcess>();
    _proc->setProgram(*tools().MPV_EXECUTABLE);
    _proc->setArguments(mpv_arguments(*_sock_path, _wid, _options));
    // Commands and answers travel over the IPC channel alone, so the three standard streams go to
    // the null device and no output piles up unread.
    _proc->setStandardInputFile(QProcess::nullDevice());
    _proc->setStandardOutputFile(QProcess::nullDevice());
    _proc->setStandardErrorFile(QProcess::nullDevice());
    prepare_child_process(*_proc);
    _proc->start();
    // This clock runs in both start modes: _check_still_starting() takes its timeout from it and
    // _reply_wait_ms() its longer waits.
    _started.start();
    // In the background the process's start is seen by start_progress(), like its socket.
    if (start == PlayerStart::background) return;
    if (!_proc->waitForStarted(kConnectWindowMs))
        throw std::runtime_error("No se pudo iniciar mpv: " + _proc->errorString().toStdString());
    _connect_ipc();
}

// Makes one attempt with a new socket object; a wait of 0 turns it into a poll. The socket is
// stored only once connected, so a non-null _sock means that the connection was made, though it
// may have closed since. _alive is set with it because _request and _send do nothing without it.
bool MPVPlayer::_try_connect(int wait_ms) {
    auto sock = std::make_unique<QLocalSocket>();
    sock->connectToServer(*_sock_path, QIODevice::ReadWrite);
    sock->waitForConnected(wait_ms);
    if (sock->state() != QLocalSocket::ConnectedState) return false;
    _sock = std::move(sock);
    _alive = true;
    return true;
}

// Throws when waiting on is pointless, with a text for each case: the program could not be
// launched, it ran and exited, or it still runs but offered no socket within 5000 ms of the
// launch.
void MPVPlayer::_check_still_starting() {
    if (_proc->state() == QProcess::NotRunning) {
        if (_proc->error() == QProcess::FailedToStart)
            throw std::runtime_error("No se pudo iniciar mpv: " +
                                     _proc->errorString().toStdString());
        throw std::runtime_error("mpv terminó inesperadamente al arrancar");
    }
    if (_started.elapsed() >= kConnectWindowMs)
        throw std::runtime_error("Timeout esperando IPC de mpv");
}

// Ends only by a working connection or by an exception from the checks. The constructor catches
// the exception to clean up and throws it again.
void MPVPlayer::_connect_ipc() {
    for (;;) {
#ifdef Q_OS_WIN
        const bool connected = _try_connect(kConnectAttemptMs);
#else
        const bool connected = _try_connect(kRetryWaitMs);
#endif
        if (connected) {
            // mpv opens its socket before its window and audio are up: the reply may come until
            // the start-up window ends (`_reply_wait_ms`).
            _request({QStringLiteral("set_property"), QStringLiteral("volume"), 100});
            // An mpv that opened its socket and then gave up (no video output, say) is no player.
            if (!_alive || _sock->state() != QLocalSocket::ConnectedState) {
                _alive = false;
                throw std::runtime_error("mpv terminó inesperadamente al arrancar");
            }
            return;
        }
        // Doubles as the pause between two attempts, and returns early when mpv exits, so a crash
        // is reported without waiting for the window to end.
        _proc->waitForFinished(kRetryWaitMs);
        _check_still_starting();
    }
}

// Meant to be called again and again after a background start; each call makes at most one
// connection attempt and does not wait for mpv to open its socket. Once connected it keeps saying
// ready, even if mpv exits later; alive() tells that.
StartProgress MPVPlayer::start_progress(QString* error) {
    if (_vlc_mode || _sock) return StartProgress::ready;
    std::lock_guard<std::recursive_mutex> guard(_lock);
    // A failure is final: the process has been shut down, so later calls repeat the stored reason
    // instead of trying again.
    if (!_start_failure.isEmpty()) {
        if (error) *error = _start_failure;
        return StartProgress::failed;
    }
    try {
        if (!_proc || !_sock_path) throw std::runtime_error("mpv is not running");
        if (_try_connect(0)) {
            // Sent without waiting: mpv answers once its window and audio are up.
            _send({QStringLiteral("set_property"), QStringLiteral("volume"), 100});
            return StartProgress::ready;
        }
        _check_still_starting();
        return StartProgress::starting;
    } catch (const std::exception& e) {
        _start_failure = QString::fromUtf8(e.what());
        if (error) *error = _start_failure;
        _alive = false;
        _shut_down_mpv();
        return StartProgress::failed;
    }
}

bool MPVPlayer::alive() const {
    if (_vlc_mode) return _alive && _vlc_mode->alive();
    // An mpv that exited on its own is gone even before a request fails.
    return _alive && _proc && _proc->state() != QProcess::NotRunning;
}

// --- IPC ---

void MPVPlayer::_drain_replies() {
    // Replies to requests without reply and event lines pile up unread otherwise; once enough
    // sit in the socket mpv stops reading it, and the next write would never finish.
    if (_sock->bytesAvailable() == 0 && _sock->state() == QLocalSocket::ConnectedState)
        _sock->waitForReadyRead(0);
    // Bytes of whatever kind, an event included, prove that mpv is alive, so _heard is set before
    // the lines are looked at.
    const QByteArray got = _sock->readAll();
    if (!got.isEmpty()) _heard = true;
    _rbuf += got;
    // Lines are parsed only while someone needs them: an item still opening, a video track being
    // added, or reads from ask() that are still open. Otherwise they are dropped unparsed, which
    // keeps the cost of a write low.
    if (!_item_opened || _changing_video || !_asked.empty()) {
        // The line leaves the buffer before it is examined. That order matters because _watch_line
        // can send the stored cue, and that write drains this same buffer again.
        while (auto line = take_line(_rbuf)) {
            _watch_line(*line);
            _keep_asked(*line);
        }
        return;
    }
    // The part after the last newline is the start of a line still arriving and has to stay:
    // "a\nb\nc" leaves "c". Removing it would break the next line in two.
    const qsizetype last = _rbuf.lastIndexOf('\n');
    if (last >= 0) _rbuf.remove(0, last + 1);
}

// The caller holds _lock, has checked _sock and passes a non-null error. True means that the bytes
// left for mpv, not that it accepted the command.
bool MPVPlayer::_write_line(const QByteArray& line, QString* error) {
    _drain_replies();
    if (_sock->state() != QLocalSocket::ConnectedState) {
        *error = QStringLiteral("connection closed");
        return false;
    }
    if (_sock->write(line) != line.size()) {
        *error = _sock->errorString();
        return false;
    }
    QElapsedTimer since_write;
    since_write.start();
    // The time limit covers the whole line, not each pass: after 700 ms the next wait gets at most
    // 300 ms.
    while (_sock->bytesToWrite() > 0) {
        const qint64 left = kWriteTimeoutMs - since_write.elapsed();
        if (left <= 0) {
            *error = QStringLiteral("write timed out (mpv is not reading its socket)");
            return false;
        }
        // A wait that fails while the connection still stands is tried again until the time is
        // used up; only a closed connection ends the loop early.
        if (!_sock->waitForBytesWritten(static_cast<int>(left)) && _sock->bytesToWrite() > 0 &&
            _sock->state() != QLocalSocket::ConnectedState) {
            *error = _sock->errorString();
            return false;
        }
    }
    return true;
}

// Settles an earlier missing reply. True has two meanings: mpv is heard, or it is silent but not
// yet for 5000 ms; callers tell them apart by testing _unanswered afterwards. False means the
// player has just been marked dead.
bool MPVPlayer::_heard_again_or_dead() {
    if (!_unanswered.isValid()) return true;
    _drain_replies();
    if (_heard) {
        _unanswered.invalidate();
        console_log(QStringLiteral("[MPV IPC] mpv answers again"));
        return true;
    }
    if (_unanswered.elapsed() < kHungAfterMs) return true;
    console_log(
        QStringLiteral("[MPV IPC] no answer for %1 s: player dead").arg(kHungAfterMs / 1000));
    _alive = false;
    return false;
}

// An error reply, a reply without data, a timeout and a lost connection all return an invalid
// QVariant. The property readers turn that into their defaults, and _alive shows whether the
// connection failed.
QVariant MPVPlayer::_request(const QVariantList& words, bool log_failure) {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!_alive || !_sock) return {};
#ifndef Q_OS_WIN
    if (!_heard_again_or_dead()) return {};
    // Until mpv is heard again a read would only pile up in a socket it may not be reading.
    if (_unanswered.isValid() && words.value(0).toString() == QLatin1String("get_property"))
        return {};
#endif
    const qint64 id = ++_request_id;
    // Both notes come before the write, so that the item is already expecting the reply with this
    // id and no cached value outlives the command that changes it.
    _note_item(words, id);
    _unsettle(words);
    QString error;
    auto fail = [&](const QString& why) -> QVariant {
        if (log_failure) console_log(QStringLiteral("[MPV IPC] send error: ") + why);
        _alive = false;
        return {};
    };
    if (!_write_line(mpv_request_line(words, id, false), &error)) return fail(error);
#ifndef Q_OS_WIN
    // Still unheard: the request goes to mpv in its order, and its reply is skipped later.
    if (_unanswered.isValid()) return {};
#endif
    return _await_reply(id, log_failure);
}

// Reads until the reply to id turns up. The lines passed on the way are shown to _watch_line and
// _keep_asked, since each is removed from the buffer and would otherwise be lost to them. Needs
// _lock held and a non-null _sock.
QVariant MPVPlayer::_await_reply(qint64 id, bool log_failure) {
#ifdef Q_OS_WIN
    QElapsedTimer since_write;
    since_write.start();
    auto fail = [&](const QString& why) -> QVariant {
        if (log_failure) console_log(QStringLiteral("[MPV IPC] send error: ") + why);
        _alive = false;
        return {};
    };
#endif
    for (;;) {
        while (auto line = take_line(_rbuf)) {
            _watch_line(*line);
            _keep_asked(*line);
            MpvLineVerdict verdict = judge_mpv_line(*line, id);
            if (verdict.is_reply) return verdict.data;
        }
        // What has already arrived is read before the connection state is tested, so a reply sent
        // just before mpv closed is still found.
        if (_sock->bytesAvailable() > 0) {
            _rbuf += _sock->readAll();
            _heard = true;
            continue;
        }
#ifdef Q_OS_WIN
        if (_sock->state() != QLocalSocket::ConnectedState)
            return fail(QStringLiteral("pipe closed: ") + _sock->errorString());
        // The limit runs from the start of the wait, so a stream of events cannot stretch it. With
        // 1900 ms gone the next wait is 100 ms instead of 300.
        const qint64 left = kReplyWaitMs - since_write.elapsed();
        if (left <= 0)
            return {}; // a late reply is skipped by the next request; the player stays up
        _sock->waitForReadyRead(static_cast<int>(std::min<qint64>(kReadSliceMs, left)));
#else
        if (_sock->state() != QLocalSocket::ConnectedState)
            return {}; // the connection closed before the reply came
        // This wait starts anew whenever bytes arrive, so it limits mpv's silence and not the
        // total time.
        if (!_sock->waitForReadyRead(_reply_wait_ms()) && _sock->bytesAvailable() == 0 &&
            _sock->state() == QLocalSocket::ConnectedState) {
            // A loaded machine can hold mpv's answer past the wait: the player stays up, and
            // waits for nothing more until mpv is heard again or counts as hung.
            if (log_failure) console_log(QStringLiteral("[MPV IPC] send error: timed out"));
            // Cleared as the silence clock starts, so that only bytes arriving from now on count
            // as mpv being heard again.
            _heard = false;
            _unanswered.start();
            return {};
        }
#endif
    }
}

// Written as a request with a reply, so that mpv runs it in order with the others (an "async"
// one may finish after the requests that follow it), but not waited for: the writes of a load
// and of the levels would otherwise wait for mpv's core each. The reply is skipped later.
void MPVPlayer::_send(const QVariantList& words) {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!_alive || !_sock) return;
    const qint64 id = ++_request_id;
    _note_item(words, id);
    _unsettle(words);
    QString error;
    if (!_write_line(mpv_request_line(words, id, false), &error)) {
        console_log(QStringLiteral("[MPV IPC] send error: ") + error);
        _alive = false;
        return;
    }
    // mpv opens a file it adds as a track, and the video output for it, before it answers
    // anything else: once the last request sent behind the add is answered, it is done.
    if (first_word(words) == QLatin1String("video-add")) {
        // An add that follows another within the window keeps the first one's clock, so a row of
        // adds cannot make opening_item() say true without end.
        if (!_changing_video || _changing_video_since.elapsed() >= kConnectWindowMs)
            _changing_video_since.start();
        _changing_video = id;
    } else if (_changing_video) {
        // With an add sent as request 12 and a pause as 13, the mark moves to 13, and the reply to
        // 13 clears it.
        _changing_video = id;
    }
}

void MPVPlayer::command_nowait(const QVariantList& words) {
    if (_vlc_mode) return _vlc_mode->command_nowait(words);
    if (_allowed(words)) _send(words);
}

// Differs from _send in the "async" flag, which gives up the order among requests, and in leaving
// the _changing_video mark alone.
void MPVPlayer::_command_noreply(const QVariantList& words) {
    if (_vlc_mode) return _vlc_mode->_command_noreply(words);
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!_alive || !_sock || !_allowed(words)) return;
    const qint64 id = ++_request_id;
    _note_item(words, id);
    _unsettle(words);
    QString error;
    if (!_write_line(mpv_request_line(words, id, true), &error)) {
        console_log(QStringLiteral("[MPV IPC] noreply error: ") + error);
        _alive = false;
    }
}

// Checks only the two verbs that make mpv open something. A missing target becomes an empty text,
// which is refused as well.
bool MPVPlayer::_allowed(const QVariantList& words) const {
    const QString verb = first_word(words);
    if (verb != QLatin1String("loadfile") && verb != QLatin1String("video-add")) return true;
    const QString target = words.size() > 1 ? words.at(1).toString() : QString();
    if (mpv_loadable_target(target)) return true;
    console_log(QStringLiteral("[MPV] refuse %1 (only local files and http(s) links): %2")
                    .arg(verb, target.left(80)));
    return false;
}

// Starts the tracking of a new item. A loadfile without a mode replaces, as in mpv; one that
// appends leaves the current item playing and so leaves its state untouched.
void MPVPlayer::_note_item(const QVariantList& words, qint64 request_id) {
    if (first_word(words) != QLatin1String("loadfile")) return;
    const QString mode = words.size() > 2 ? words.at(2).toString() : QStringLiteral("replace");
    if (mode != QLatin1String("replace")) return;
    // The id lets _watch_line recognise the reply to this load. The rest is reset because it
    // describes the item being replaced; a cue kept over would make the new item start at the old
    // one's position.
    _item_request = request_id;
    _item_requested.start();
    _item_entry.reset();
    _started_entry.reset();
    _started_loaded = false;
    _item_confirmed = false;
    _started_playing = false;
    _ended_entry.reset();
    _item_opened = false;
    _cue_before_load.reset();
    _cue_landing.clear();
}

// Follows an item by its playlist_entry_id, so that late events of the replaced item are not taken
// for the new one's. If the loadfile reply names entry 3, a start-file for 3 and then file-loaded
// confirm the item, and the next playback-restart marks it opened. Called with _lock held for the
// lines read from mpv.
void MPVPlayer::_watch_line(const QByteArray& line) {
    if (_item_opened && !_changing_video) return;
    const ordered_json message = parse_json(line, JsonBounds::player_reply()).value;
    if (!message.is_object()) return;
    const auto number = [](const ordered_json& object, const char* key) -> std::optional<qint64> {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<qint64>();
    };
    if (_changing_video && number(message, "request_id") == _changing_video)
        _changing_video.reset();
    if (_item_opened) return;
    if (const auto event = message.find("event"); event != message.end() && event->is_string()) {
        const std::string name = event->get<std::string>();
        if (name == "start-file") {
            _started_entry = number(message, "playlist_entry_id");
            _started_loaded = false;
            _started_playing = false;
            // -1 means that the reply has come but named no entry; the next item to start is then
            // taken for the requested one.
            if (_item_entry == -1) _item_entry = _started_entry;
        } else if (name == "file-loaded") {
            _started_loaded = true;
        } else if (name == "playback-restart") {
            // mpv sends playback-restart after seeks too, so it counts only once the started file
            // has been loaded.
            _started_playing = _started_loaded;
        } else if (name == "end-file") {
            _ended_entry = number(message, "playlist_entry_id");
        }
    } else if (number(message, "request_id") == _item_request) {
        const auto data = message.find("data");
        const std::optional<qint64> entry = data != message.end() && data->is_object()
                                                ? number(*data, "playlist_entry_id")
                                                : std::nullopt;
        _item_entry = entry.value_or(-1);
    }
    const bool ours = _item_entry && *_item_entry >= 0;
    if (!_item_confirmed) {
        // file-loaded carries no entry id of its own; it is tied to the item through the
        // start-file that came before it.
        _item_confirmed = ours && _started_entry == _item_entry && _started_loaded;
        if (_item_confirmed && _cue_before_load) {
            // A position asked for during the load could not be sought then. It is sent once here,
            // and _cue_landing then filters the readings in time_pos() against it.
            const double cue = *std::exchange(_cue_before_load, std::nullopt);
            _command_noreply({QStringLiteral("seek"), cue, QStringLiteral("absolute")});
            _cue_landing.start(cue, monotonic_now());
        }
    }
    // An item that ended without playing also counts as opened. A file that fails to load thus
    // stops holding up opening_item().
    _item_opened = (_item_confirmed && _started_playing) || (ours && _ended_entry == _item_entry);
}

// On Windows a fixed 2000 ms. Elsewhere the rest of the start-up window, or of an unconfirmed
// item's window if longer, but at least 1000 ms: 1200 ms after the launch it is 3800 ms, and after
// 4500 ms the 500 left are raised to 1000.
int MPVPlayer::_reply_wait_ms() {
#ifdef Q_OS_WIN
    return kReplyWaitMs;
#else
    qint64 left_ms = _started.isValid() ? kConnectWindowMs - _started.elapsed() : 0;
    if (!_item_confirmed && _item_requested.isValid())
        left_ms = std::max<qint64>(left_ms, kConnectWindowMs - _item_requested.elapsed());
    return static_cast<int>(std::max<qint64>(kReceiveTimeoutMs, left_ms));
#endif
}

bool MPVPlayer::opening_item() {
    if (_vlc_mode) return _vlc_mode->opening_item();
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if ((_item_opened && !_changing_video) || !_alive || !_sock) return false;
    // The state moves only when lines are read, so polling this without a drain could go on seeing
    // the item as opening until some other call read the socket.
    _drain_replies();
    // No longer than mpv's answers may be held for the item (`_reply_wait_ms`).
    const bool opening =
        !_item_opened && _item_requested.isValid() && _item_requested.elapsed() < kConnectWindowMs;
    const bool changing_video =
        _changing_video && _changing_video_since.elapsed() < kConnectWindowMs;
    return opening || changing_video;
}

// Reads what has arrived before answering, so the position and length getters do not lag behind a
// file-loaded event waiting in the socket.
bool MPVPlayer::_item_known() {
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!_item_confirmed && _alive && _sock) _drain_replies();
    return _item_confirmed;
}

// A refused target returns the same invalid value as a failed request, but leaves the player
// alive.
QVariant MPVPlayer::command(const QVariantList& words) {
    if (_vlc_mode) return _vlc_mode->command(words);
    if (!_allowed(words)) return {};
    return _request(_with_key_filter(words));
}

namespace {

// The label lets the key filter be removed or replaced without touching the other audio filters.
const QString k_key_filter_label = QStringLiteral("@karaoke-key");

// One semitone up is a ratio of 1.059463, giving "@karaoke-key:rubberband=pitch-scale=1.059463".
QString key_filter(double ratio) {
    return k_key_filter_label + QStringLiteral(":rubberband=pitch-scale=") +
           QString::number(ratio, 'f', 6);
}

} // namespace

// "af set" replaces mpv's whole filter chain and would drop the key shift with it, so the key
// filter is appended: chain X becomes "X,@karaoke-key:...". An empty chain becomes the key filter
// alone, and a ratio of 1 leaves the words unchanged.
QVariantList MPVPlayer::_with_key_filter(const QVariantList& words) const {
    if (words.size() < 3 || std::fabs(_pitch_ratio - 1.0) < 1e-9 ||
        words[0].toString() != QLatin1String("af") || words[1].toString() != QLatin1String("set"))
        return words;
    QVariantList out = words;
    const QString chain = words[2].toString();
    out[2] = chain.isEmpty() ? key_filter(_pitch_ratio)
                             : chain + QLatin1Char(',') + key_filter(_pitch_ratio);
    return out;
}

// Refuses NaN, infinity, zero and negative ratios. True says that the ratio was taken up by a live
// player, not that mpv accepted the filter.
bool MPVPlayer::set_pitch_ratio(double ratio) {
    if (_vlc_mode) return _vlc_mode->set_pitch_ratio(ratio);
    if (!std::isfinite(ratio) || ratio <= 0.0) return false;
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!_alive) return false;
    // Stored even when it is 1, so that later "af set" commands stop adding the filter.
    _pitch_ratio = ratio;
    // Removing a label that is not there only answers an error.
    _request({QStringLiteral("af"), QStringLiteral("remove"), k_key_filter_label}, false);
    if (std::fabs(ratio - 1.0) < 1e-9) return true;
    _request({QStringLiteral("af"), QStringLiteral("add"), key_filter(ratio)});
    return true;
}

QVariant MPVPlayer::_command(const QVariantList& words) {
    if (_vlc_mode) return _vlc_mode->_command(words);
    return command(words);
}

// Speed and volume are asked for once and then answered from _settled until a command names them.
// Other properties go to mpv each time and wait for its reply.
QVariant MPVPlayer::_get_property(const QString& name) {
    if (_vlc_mode) return _vlc_mode->_get_property(name);
    if (!settles(name)) return _request({QStringLiteral("get_property"), name});
    std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!_alive || !_sock) return {};
    if (const auto it = _settled.find(name); it != _settled.end()) return it->second;
    const QVariant value = _request({QStringLiteral("get_property"), name});
    // An error or a lost connection is not an answer to keep.
    if (value.isValid() && _alive) _settled[name] = value;
    return value;
}

// Forgets cached values that a command may change. In set_property, volume, 80 the scan skips the
// verb, drops "volume" and passes over the number. A get_property changes nothing, so its scan
// starts past the end. Dropping the _settling entry too keeps an answer asked for before the
// change from being cached after it.
void MPVPlayer::_unsettle(const QVariantList& words) {
    if (_settled.empty() && _settling.empty()) return;
    const bool read = first_word(words) == QLatin1String("get_property");
    for (qsizetype i = read ? words.size() : 1; i < words.size(); ++i) {
        if (words.at(i).typeId() != QMetaType::QString) continue;
        const QString name = mpv_property_name(words.at(i).toString());
        _settled.erase(name);
        _settling.erase(name);
    }
}

// Holds reads already sent to mpv whose answers are fetched later. The three lists run in
// parallel, one index for each name, and a set ids[i] marks a request still open. It refers to the
// player, which must outlive it.
class MPVPlayer::Asked : public AskedReads {
public:
    explicit Asked(MPVPlayer& player) : _player(player) {}
    // Withdraws reads nobody fetched. Left behind, their entries in _asked would make
    // _drain_replies parse lines for good.
    ~Asked() override {
        std::lock_guard<std::recursive_mutex> guard(_player._lock);
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (!ids[i]) continue;
            _player._asked.erase(*ids[i]);
            // A later ask() may have put its own request under the same name, so the entry goes
            // only if it still holds this id.
            if (const auto it = _player._settling.find(names[i]);
                it != _player._settling.end() && it->second == *ids[i])
                _player._settling.erase(it);
        }
    }

    // Collects the values in the order of the names given to ask(). It is meant for one call: the
    // ids are used up, so a second call returns invalid values for the names that had to be asked.
    QVariantList answers() override {
        std::lock_guard<std::recursive_mutex> guard(_player._lock);
        QVariantList values = known;
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (!ids[i]) continue;
            const qint64 id = *std::exchange(ids[i], std::nullopt);
            const auto kept = _player._asked.find(id);
            QVariant value;
            // Another call may have read this reply already and kept it in _asked; only without it
            // is the socket waited on. While mpv is silent the value stays invalid instead of
            // adding another wait.
            if (kept != _player._asked.end() && kept->second)
                value = *kept->second;
            else if (_player._alive && _player._sock && _player._heard_again_or_dead() &&
                     !_player._unanswered.isValid())
                value = _player._await_reply(id, true);
            _player._asked.erase(id);
            const auto settling = _player._settling.find(names[i]);
            // A write of the property since the question has removed or replaced this entry; the
            // answer is then returned but not cached, as it may be the old value.
            if (settling != _player._settling.end() && settling->second == id) {
                _player._settling.erase(settling);
                // An error or a lost connection is not an answer to keep.
                if (value.isValid() && _player._alive) _player._settled[names[i]] = value;
            }
            values[i] = value;
        }
        return values;
    }

    QStringList names;                      // mpv's spelling
    std::vector<std::optional<qint64>> ids; // the request of each read still to be answered
    QVariantList known;                     // what was answered without asking

private:
    MPVPlayer& _player;
};

// Writes the questions one after another without waiting, so several properties cost about one
// round trip instead of one each.
std::unique_ptr<AskedReads> MPVPlayer::ask(const QStringList& names) {
    if (_vlc_mode) return _vlc_mode->ask(names);
    auto asked = std::make_unique<Asked>(*this);
    std::lock_guard<std::recursive_mutex> guard(_lock);
    for (const QString& given : names) {
        const QString name = mpv_property_name(given);
        asked->names << name;
        // Each list grows before the first continue, so index i stands for the same name in all
        // three, even when nothing could be sent.
        asked->ids.emplace_back();
        asked->known << QVariant();
        if (!_alive || !_sock) continue;
        if (settles(name)) {
            if (const auto it = _settled.find(name); it != _settled.end()) {
                asked->known.back() = it->second;
                continue;
            }
        }
#ifndef Q_OS_WIN
        if (!_heard_again_or_dead()) continue;
        // Until mpv is heard again a read would only pile up in a socket it may not be reading.
        if (_unanswered.isValid()) continue;
#endif
        const qint64 id = ++_request_id;
        QString error;
        if (!_write_line(mpv_request_line({QStringLiteral("get_property"), name}, id, false),
                         &error)) {
            console_log(QStringLiteral("[MPV IPC] send error: ") + error);
            _alive = false;
            continue;
        }
        // An entry without a value marks an open read; _keep_asked fills it when the reply passes
        // by.
        _asked[id] = std::nullopt;
        asked->ids.back() = id;
        // Marks which request may fill the cache for this name; _unsettle withdraws it when a
        // change is sent in the meantime.
        if (settles(name)) _settling[name] = id;
    }
    return asked;
}

// Stores a reply that arrives while something else is being read, for answers() to pick up. Lines
// with an unknown id are left alone.
void MPVPlayer::_keep_asked(const QByteArray& line) {
    if (_asked.empty()) return;
    const ordered_json message = parse_json(line, JsonBounds::player_reply()).value;
    if (!message.is_object()) return;
    const auto id = message.find("request_id");
    if (id == message.end() || !id->is_number_integer()) return;
    const auto asked = _asked.find(id->get<qint64>());
    if (asked == _asked.end() || asked->second) return;
    // An error reply is stored as an invalid value, which still counts as answered, so answers()
    // does not wait for it again.
    if (MpvLineVerdict verdict = judge_mpv_line(line, asked->first); verdict.is_reply)
        asked->second = verdict.data;
}

// Does not wait for mpv, yet keeps its place among the other requests, so a property set after a
// load is handled after it.
void MPVPlayer::_set_property(const QString& name, const QVariant& value) {
    if (_vlc_mode) return _vlc_mode->_set_property(name, value);
    _send({QStringLiteral("set_property"), name, value});
}

QVariant MPVPlayer::get(const QString& name) {
    if (_vlc_mode) return _vlc_mode->get(name);
    return _get_property(mpv_property_name(name));
}

void MPVPlayer::set(const QString& name, const QVariant& value) {
    if (_vlc_mode) return _vlc_mode->set(name, value);
    _set_property(mpv_property_name(name), value);
}

bool MPVPlayer::item_ended(bool reads_playing_mid_item) {
    if (_vlc_mode) return _vlc_mode->item_ended(reads_playing_mid_item);
    // mpv pauses at the end of an item it keeps open, but after a seek onto the very end it can
    // go on reading as playing there; only a deck playing mid-item is spared the round trip.
    if (reads_playing_mid_item) return false;
    // Without an answer the item counts as not ended, so a slow mpv does not look like the end of
    // an item.
    const QVariant eof = _get_property(QStringLiteral("eof-reached"));
    return eof.typeId() == QMetaType::Bool && eof.toBool();
}

bool MPVPlayer::idle_active() {
    if (_vlc_mode) return _vlc_mode->idle_active();
    const QVariant idle = _get_property(QStringLiteral("idle-active"));
    return idle.typeId() == QMetaType::Bool && idle.toBool();
}

// --- properties ---

double MPVPlayer::volume() {
    if (_vlc_mode) return _vlc_mode->volume();
    return as_number(_get_property(QStringLiteral("volume"))).value_or(100.0);
}

void MPVPlayer::set_volume(double percent) {
    if (_vlc_mode) return _vlc_mode->set_volume(percent);
    _set_property(QStringLiteral("volume"), percent);
}

bool MPVPlayer::pause() {
    if (_vlc_mode) return _vlc_mode->pause();
    // An mpv that does not answer reads as paused rather than playing.
    return as_bool(_get_property(QStringLiteral("pause")), true);
}

void MPVPlayer::set_pause(bool paused) {
    if (_vlc_mode) return _vlc_mode->set_pause(paused);
    _set_property(QStringLiteral("pause"), paused);
}

// Until the new item is loaded, mpv could still report the position of the old one, so the
// requested cue is returned, or nothing if there is none.
std::optional<double> MPVPlayer::time_pos() {
    if (_vlc_mode) return _vlc_mode->time_pos();
    if (!_item_known()) {
        std::lock_guard<std::recursive_mutex> guard(_lock);
        return _cue_before_load;
    }
    const std::optional<double> at = as_number(_get_property(QStringLiteral("time-pos")));
    std::lock_guard<std::recursive_mutex> guard(_lock);
    // Right after the cue was sent mpv may still read the position before it, so the reading
    // passes through _cue_landing.
    return _cue_landing.read(at, monotonic_now());
}

void MPVPlayer::set_time_pos(double seconds) {
    if (_vlc_mode) return _vlc_mode->set_time_pos(seconds);
    {
        std::lock_guard<std::recursive_mutex> guard(_lock);
        if (!_item_known()) {
            // The last position asked for wins; _watch_line sends it once the file is loaded.
            _cue_before_load = seconds;
            return;
        }
        // A new position replaces the cue, so readings are no longer measured against the earlier
        // target.
        _cue_before_load.reset();
        _cue_landing.clear();
    }
    _set_property(QStringLiteral("time-pos"), seconds);
}

std::optional<double> MPVPlayer::duration() {
    if (_vlc_mode) return _vlc_mode->duration();
    // Until the load is confirmed the length could be that of the replaced item.
    if (!_item_known()) return std::nullopt;
    return as_number(_get_property(QStringLiteral("duration")));
}

double MPVPlayer::speed() {
    if (_vlc_mode) return _vlc_mode->speed();
    return as_number(_get_property(QStringLiteral("speed"))).value_or(1.0);
}

void MPVPlayer::set_speed(double speed) {
    if (_vlc_mode) return _vlc_mode->set_speed(speed);
    _set_property(QStringLiteral("speed"), speed);
}

bool MPVPlayer::fullscreen() {
    if (_vlc_mode) return _vlc_mode->fullscreen();
    return as_bool(_get_property(QStringLiteral("fullscreen")), false);
}

void MPVPlayer::set_fullscreen(bool on) {
    if (_vlc_mode) return _vlc_mode->set_fullscreen(on);
    _set_property(QStringLiteral("fullscreen"), on);
}

QVariant MPVPlayer::ab_loop_a() {
    if (_vlc_mode) return _vlc_mode->ab_loop_a();
    return as_loop_point(_get_property(QStringLiteral("ab-loop-a")));
}

void MPVPlayer::set_ab_loop_a(const QVariant& value) {
    if (_vlc_mode) return _vlc_mode->set_ab_loop_a(value);
    _set_ab_loop(QStringLiteral("ab-loop-a"), value);
}

QVariant MPVPlayer::ab_loop_b() {
    if (_vlc_mode) return _vlc_mode->ab_loop_b();
    return as_loop_point(_get_property(QStringLiteral("ab-loop-b")));
}

void MPVPlayer::set_ab_loop_b(const QVariant& value) {
    if (_vlc_mode) return _vlc_mode->set_ab_loop_b(value);
    _set_ab_loop(QStringLiteral("ab-loop-b"), value);
}

// An invalid, empty or "no" value clears the point. Text that reads as a number is accepted, so
// "12.5" sets 12.5; "abc" is logged and leaves the point as it was.
void MPVPlayer::_set_ab_loop(const QString& name, const QVariant& value) {
    const QString text = value.toString().trimmed();
    if (!value.isValid() || value.isNull() || text.isEmpty() || text == QLatin1String("no")) {
        _set_property(name, QStringLiteral("no"));
        return;
    }
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (!ok) {
        console_log(
            QStringLiteral("[MPV] %1: not a position in seconds: %2").arg(name, text.left(80)));
        return;
    }
    _set_property(name, seconds);
}

// --- operations ---

void MPVPlayer::play(const QString& path) {
    if (_vlc_mode) return _vlc_mode->play(path);
    const QVariantList load{QStringLiteral("loadfile"), path, QStringLiteral("replace")};
    // Tested before either command goes out, since a refused path must not un-pause the item
    // already loaded.
    if (!_allowed(load)) return;
    _send(load);
    // mpv keeps its pause state across a load, so an item loaded after a paused one would stay
    // still without this.
    _send({QStringLiteral("set_property"), QStringLiteral("pause"), false});
}

void MPVPlayer::stop() {
    if (_vlc_mode) return _vlc_mode->stop();
    // mpv drops the item but keeps running because of --idle, so the next play() needs no new
    // process.
    _send({QStringLiteral("stop")});
}

void MPVPlayer::seek(double position, const QString& mode) {
    if (_vlc_mode) return _vlc_mode->seek(position, mode);
    // Sent in order behind a preceding load, unlike seek_fast(), whose asynchronous command suits
    // rapid repeated seeks.
    _send({QStringLiteral("seek"), position, mode});
}

bool MPVPlayer::has_seek_fast() const {
    return _vlc_mode ? _vlc_mode->has_seek_fast() : true;
}

void MPVPlayer::seek_fast(double position, const QString& mode) {
    if (_vlc_mode) return _vlc_mode->seek_fast(position, mode);
    _command_noreply({QStringLiteral("seek"), position, mode});
}

bool MPVPlayer::has_set_prop_fast() const {
    return _vlc_mode ? _vlc_mode->has_set_prop_fast() : true;
}

void MPVPlayer::set_prop_fast(const QString& name, const QVariant& value) {
    if (_vlc_mode) return _vlc_mode->set_prop_fast(name, value);
    // The name goes out as given, without the conversion that set() makes, so it must already be
    // in mpv's spelling.
    _command_noreply({QStringLiteral("set_property"), name, value});
}

// --- end ---

void MPVPlayer::terminate() {
    if (_vlc_mode) {
        _alive = false;
        _vlc_mode->terminate();
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(_lock);
    // Asks mpv to quit by itself before the process is ended from outside. A second call finds
    // nothing left to do, so the destructor may follow an explicit terminate().
    if (_alive && _sock && _sock->state() == QLocalSocket::ConnectedState) {
        try {
            _request({QStringLiteral("quit")}, false);
        } catch (...) {
        }
    }
    _alive = false;
    _shut_down_mpv();
}

// Copes with a start that got only part of the way, as each piece is tested before it is released.
// The socket goes first, then the process, then the files mpv was using. It can block for about
// four seconds: two after the polite request and two after the kill.
void MPVPlayer::_shut_down_mpv() {
    if (_sock) {
        _sock->abort();
        _sock.reset();
    }
    if (_proc) {
        if (_proc->state() != QProcess::NotRunning) {
            _proc->terminate();
            if (!_proc->waitForFinished(2000)) {
                _proc->kill();
                _proc->waitForFinished(2000);
            }
        }
        _proc.reset();
    }
#ifndef Q_OS_WIN
    // Removed only after mpv has been ended, since the socket file belongs to the running process.
    if (_sock_path && QFile::exists(*_sock_path)) QFile::remove(*_sock_path);
#endif
    if (_sock_dir) {
        _sock_dir->remove();
        _sock_dir.reset();
    }
    // Leftover bytes belong to the closed connection and must not be read as the start of another
    // one's first line.
    _rbuf.clear();
}

} // namespace morvelin
