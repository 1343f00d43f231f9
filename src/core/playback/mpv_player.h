#pragma once
// MPVPlayer: the player of Windows and Linux. It plays through the libVLC mode in-process when
// libvlc loaded, and otherwise through its own mpv child process driven over mpv's JSON IPC.

#include "core/playback/player_backend.h"
#include "core/playback/seek_landing.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <mutex>

namespace morvelin {

class MPVPlayer : public PlayerBackend {
public:
    // Starts the libVLC mode or else mpv; fails with std::runtime_error ("Neither VLC nor mpv is
    // available", "No se pudo iniciar mpv: ...", "mpv terminó inesperadamente al arrancar",
    // "Timeout esperando IPC de mpv").
    MPVPlayer(const std::optional<QString>& wid, const PlayerOptions& options);
    // With PlayerStart::background the mpv process is started and the call returns at once:
    // start_progress() makes the IPC connection once mpv has opened its socket.
    MPVPlayer(const std::optional<QString>& wid, const PlayerOptions& options, PlayerStart start);
    ~MPVPlayer() override;
    MPVPlayer(const MPVPlayer&) = delete;
    MPVPlayer& operator=(const MPVPlayer&) = delete;

    // mpv's arguments after the executable, for an IPC path, window id and named options.
    static QStringList mpv_arguments(const QString& ipc_path, const std::optional<QString>& wid,
                                     const PlayerOptions& options);

    // The libVLC mode object while `_backend` is "vlc", else nullptr. Its libvlc members (the
    // instance, media player and last media) are the ones the CD+G loader works on.
    PlayerBackend* libvlc_mode() const { return _vlc_mode.get(); }

    QString backend() const override { return _backend; }
    bool alive() const override;

    double volume() override;
    void set_volume(double percent) override;
    bool pause() override;
    void set_pause(bool paused) override;
    std::optional<double> time_pos() override;
    void set_time_pos(double seconds) override;
    std::optional<double> duration() override;
    double speed() override;
    void set_speed(double speed) override;
    bool fullscreen() override;
    void set_fullscreen(bool on) override;
    QVariant ab_loop_a() override;
    void set_ab_loop_a(const QVariant& value) override;
    QVariant ab_loop_b() override;
    void set_ab_loop_b(const QVariant& value) override;

    QVariant get(const QString& name) override;
    void set(const QString& name, const QVariant& value) override;
    std::unique_ptr<AskedReads> ask(const QStringList& names) override;
    bool item_ended(bool reads_playing_mid_item) override;
    bool idle_active() override;
    bool opening_item() override;

    void play(const QString& path) override;
    void stop() override;
    void seek(double position, const QString& mode = QStringLiteral("absolute")) override;
    bool has_seek_fast() const override;
    void seek_fast(double position, const QString& mode = QStringLiteral("absolute")) override;
    bool has_set_prop_fast() const override;
    void set_prop_fast(const QString& name, const QVariant& value) override;

    QVariant command(const QVariantList& words) override;
    QVariant _command(const QVariantList& words) override;
    void _command_noreply(const QVariantList& words) override;
    void command_nowait(const QVariantList& words) override;
    QVariant _get_property(const QString& name) override;
    void _set_property(const QString& name, const QVariant& value) override;

    // A rubberband filter labelled in the audio chain; kept through later "af set" calls.
    bool set_pitch_ratio(double ratio) override;

    void terminate() override;
    StartProgress start_progress(QString* error) override;

    // Owned state that the players' users reach directly: the CD+G loader tells the libVLC mode
    // by `_backend`, and the tests read the child process and the socket.
    std::optional<QString> _wid;
    PlayerOptions _options;
    std::unique_ptr<QProcess> _proc;
    std::unique_ptr<QLocalSocket> _sock;
    std::optional<QString> _sock_path;
    std::recursive_mutex _lock;
    qint64 _request_id = 0;
    bool _alive = false;
    QString _backend = QStringLiteral("mpv");

private:
    void _start_mpv(PlayerStart start);
    void _connect_ipc();
    // One connection attempt to mpv's socket, waiting at most `wait_ms` for it.
    bool _try_connect(int wait_ms);
    // Fails once mpv has exited or the start-up window has passed without a connection.
    void _check_still_starting();
    // Why a start in the background failed, once it has.
    QString _start_failure;
    void _shut_down_mpv();
    QVariant _request(const QVariantList& words, bool log_failure = true);
    // Reads mpv's lines until the reply to `id` comes, or the wait for it ends.
    QVariant _await_reply(qint64 id, bool log_failure);
    void _send(const QVariantList& words);
    bool _write_line(const QByteArray& line, QString* error);
    void _drain_replies();
    bool _allowed(const QVariantList& words) const;
    void _note_item(const QVariantList& words, qint64 request_id);
    void _watch_line(const QByteArray& line);
    bool _item_known();
    void _set_ab_loop(const QString& name, const QVariant& value);

    // The private 0700 folder that holds the IPC socket; removed with the player.
    std::unique_ptr<QTemporaryDir> _sock_dir;
    std::unique_ptr<PlayerBackend> _vlc_mode;
    QByteArray _rbuf; // received bytes not yet judged
    double _pitch_ratio = 1.0;
    // The words with the key filter added to an "af set" chain while a key shift holds.
    QVariantList _with_key_filter(const QVariantList& words) const;
    // mpv takes a "loadfile" in the background and goes on answering for the item before it (the
    // same file loaded again included) until it has opened the new one: its playlist entry, from
    // the reply, must have started and sent "file-loaded" before a position or length is read.
    qint64 _item_request = -1;
    std::optional<qint64> _item_entry; // -1: the reply named none, so the next start is it
    std::optional<qint64> _started_entry;
    bool _started_loaded = false;
    bool _item_confirmed = true;
    // Past "file-loaded" mpv's core is still busy (audio output, the first frame, the video
    // output) until "playback-restart": the item is open from then, or once mpv ended its entry.
    bool _started_playing = false;
    std::optional<qint64> _ended_entry;
    bool _item_opened = true;
    // Since a "video-add" (a picture or graphics track) not yet answered: the last request sent
    // without a wait, which mpv answers once it has opened the track.
    std::optional<qint64> _changing_video;
    QElapsedTimer _changing_video_since;
    // mpv's core can be busy for over a second while it starts (its window, its audio) and
    // while it opens a file (decoders, the video output), which a loaded machine stretches: a
    // reply may take as long as the start-up window allows from the start, and from the last
    // "loadfile" until that item has loaded. `_started` runs from the process start,
    // `_item_requested` from the last "loadfile" written.
    QElapsedTimer _started;
    QElapsedTimer _item_requested;
    // The longest silence of mpv while a reply is awaited now (Unix).
    int _reply_wait_ms();
    // A reply that did not come in time (Unix): from then on requests are written but not
    // waited for, until mpv is heard again (a late reply or any event: it was only slow) or
    // stays silent long enough to count as hung (the player is then dead for good).
    QElapsedTimer _unanswered;
    bool _heard = false; // mpv wrote something since `_unanswered` started
    // False once mpv stayed silent too long after an unanswered request; true otherwise.
    bool _heard_again_or_dead();
    // A position set before the new item has opened: mpv has nothing to seek yet and drops it,
    // so it is sent once the item has loaded, and read as the position until then and until
    // mpv's own position has got there (mpv reads the old position while the seek is queued).
    std::optional<double> _cue_before_load;
    SeekLanding _cue_landing;
    // The last answer mpv gave for a property that only our own writes change ("speed",
    // "volume"): the twin sync reads them every 50 ms on each player. Any request that names
    // the property drops its answer, so the next read asks mpv again.
    std::map<QString, QVariant> _settled;
    // The read asked in one go whose answer is to be kept for such a property; dropped with it.
    std::map<QString, qint64> _settling;
    void _unsettle(const QVariantList& words);
    // The replies to reads asked in one go, by request id, once they came: a wait for another
    // reply or a drain may read them first.
    class Asked;
    std::map<qint64, std::optional<QVariant>> _asked;
    void _keep_asked(const QByteArray& line);
};

} // namespace morvelin
