// ADD URL: one pasted link becomes songs at the head of the DJ playlist: a single video or
// stream, a remote M3U/PLS or paste-service list downloaded through the HTTP helper, or a
// video-site playlist or channel listed by yt-dlp on a worker.
#include "console/mainwindow.h"

#include "core/crash_guard.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/owned_threads.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/text_utils.h"
#include "core/ytdlp.h"
#include "library/import_rules.h"
#include "library/yt_list_thread.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace morvelin {

namespace {

const QByteArray kListUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";

// Call it only inside a catch block; elsewhere std::current_exception() holds nothing to describe.
QString caught_text() {
    return describe_failure(std::current_exception()).text;
}

QString cut(const QString& text, int count) {
    return truncate_code_points(text, count);
}

// The status texts of this import pass through here, because failure texts and song titles can
// come from a server or a tool. Without a status bar the message is dropped.
void show_status(MainWindow& w, const QString& text) {
    if (w.status) w.status->showMessage(strip_control_characters(text));
}

// Titles from a list or a listing are outside text: control characters go before they name a
// song.
ListEntry clean_entry(ListEntry entry) {
    // The entry is a copy, so the caller's list keeps its raw title; the link is not touched.
    entry.title = strip_control_characters(entry.title);
    return entry;
}

// What a downloaded list became on the worker.
struct ParsedList {
    bool found = false; // the text held an http(s) link
    std::vector<SongPtr> songs;
    QString failure;
};

// Last step of a downloaded list, run in the window's thread. The failure is checked first, as a
// parse that threw may have left some songs behind; then a text without links is reported; only
// then does the playlist change.
void list_parsed(MainWindow& w, const ParsedList& parsed, const QString& kind) {
    if (!parsed.failure.isEmpty()) {
        console_log(QStringLiteral("[ADD URL] parse list: ") + parsed.failure);
        show_status(w, QStringLiteral("List error: ") + parsed.failure);
        return;
    }
    if (!parsed.found) {
        show_status(w, QStringLiteral("No playable links found in list"));
        w._show_import_box(false, QStringLiteral("Empty list"),
                           QStringLiteral("No http(s) links found in that M3U / Pastebin "
                                          "content."));
        return;
    }
    // This runs from a queued call, and an exception must not travel through Qt's event loop, so
    // it ends here as a log line and a status text.
    try {
        w._dj_push_many(parsed.songs, true);
        const int count = static_cast<int>(parsed.songs.size());
        // A list of 12 songs and kind "pastebin" reads "Added 12 tracks from PASTEBIN".
        show_status(w, QStringLiteral("Added %1 tracks from %2").arg(count).arg(kind.toUpper()));
        console_log(QStringLiteral("[ADD URL] %1 list: +%2 tracks").arg(kind).arg(count));
    } catch (...) {
        const QString failure = caught_text();
        console_log(QStringLiteral("[ADD URL] parse list: ") + failure);
        show_status(w, QStringLiteral("List error: ") + failure);
    }
}

// Parses downloaded lists and makes their songs on workers: a list of many thousand links takes
// the GUI thread longer than a frame. The songs reach the window only when they are complete; a
// parse still running when the window goes is waited for and its result dropped.
class ListParses : public QObject {
public:
    // The window owns this object as its child, and the object name set here is what of() looks
    // for, so the two strings must stay equal.
    explicit ListParses(MainWindow* w) : QObject(w), _w(w) {
        setObjectName(QStringLiteral("list_parses"));
    }
    // Gives the window's one instance, making it on first use. Call it in the window's thread,
    // since it reads and changes the window's children.
    static ListParses* of(MainWindow* w) {
        auto* parses =
            w->findChild<ListParses*>(QStringLiteral("list_parses"), Qt::FindDirectChildrenOnly);
        return parses ? parses : new ListParses(w);
    }

    void start(const QString& text, const QString& list_name, const QString& kind) {
        // Text and names are captured by value, because the caller returns long before the worker
        // is done. The worker itself must not touch the window; _w is used only in the call posted
        // back at the end.
        QThread* worker = QThread::create([this, text, list_name, kind] {
            ParsedList parsed;
            try {
                // The "Track" fallback goes to the parser alone; remote_list_song below still gets
                // the list name as given, possibly empty.
                const std::vector<ListEntry> entries = _parse_m3u_or_link_list(
                    text, list_name.isEmpty() ? QStringLiteral("Track") : list_name);
                // Taken from the parsed entries, before those without a link are skipped.
                parsed.found = !entries.empty();
                parsed.songs.reserve(entries.size());
                for (const ListEntry& entry : entries)
                    if (!entry.url.isEmpty())
                        parsed.songs.push_back(remote_list_song(clean_entry(entry), list_name));
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it travels
                // back as text. The whole list is then given up, including songs already made.
                parsed.failure = caught_text();
            }
            // Queued to this object, so list_parsed runs in the window's thread, and the call is
            // dropped if the object is gone by then.
            QMetaObject::invokeMethod(
                this, [this, parsed = std::move(parsed), kind] { list_parsed(*_w, parsed, kind); },
                Qt::QueuedConnection);
        });
        _workers.start(this, worker);
    }

private:
    MainWindow* _w;
    OwnedThreads _workers;
};

} // namespace

// Call it once per window: each call adds a connection, and two would open two dialogs per click.
void MainWindow::_connect_add_url() {
    if (btn_add_url)
        connect(btn_add_url, &QPushButton::clicked, this, [this] { _add_url_to_playlist(); });
}

// Shows a box that does not block the caller; `warning` chooses only between the warning and the
// information icon.
void MainWindow::_show_import_box(bool warning, const QString& title, const QString& text) {
    auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, title,
                                text, QMessageBox::Ok, this);
    // The text may quote a server or yt-dlp, and in the default mode Qt would render anything that
    // looks like markup.
    box->setTextFormat(Qt::PlainText);
    // Nobody keeps a pointer to the box, so it has to free itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open(), not exec(): a result handler never waits in a nested event loop for the operator.
    box->open();
}

// Builds the dialog and returns at once; the import starts later from the submit handler. The
// dialog is not modal, so several can be open together, each with its own fields and its own
// `taken` flag.
void MainWindow::_add_url_to_playlist() {
    crash_protect(this, "_add_url_to_playlist", [&] {
        console_log(QStringLiteral("[ADD URL] Botón presionado - mostrando diálogo"));
        auto* dialog = new QDialog(this, Qt::Window | Qt::WindowTitleHint |
                                             Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
        dialog->setObjectName(QStringLiteral("add_url_dialog"));
        // Closing by any route, the title bar included, frees the dialog with its layout and
        // fields.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(QStringLiteral("Agregar URL"));
        dialog->setMinimumWidth(450);

        auto* layout = new QVBoxLayout(dialog);
        auto* intro = new QLabel(QStringLiteral("Enter a URL of audio/video or a playlist:\n"
                                                "YouTube video/playlist/channel · M3U · Pastebin "
                                                "· MP3 stream"),
                                 dialog);
        intro->setTextFormat(Qt::PlainText);
        layout->addWidget(intro);
        auto* link_edit = new QLineEdit(dialog);
        link_edit->setObjectName(QStringLiteral("add_url_link"));
        link_edit->setPlaceholderText(QStringLiteral("https://…/list.m3u  ·  https://") +
                                      settings::paste_host() +
                                      QStringLiteral("/…  ·  YouTube or MP3 link"));
        layout->addWidget(link_edit);
        auto* name_label = new QLabel(QStringLiteral("Nombre personalizado (opcional):"), dialog);
        name_label->setTextFormat(Qt::PlainText);
        layout->addWidget(name_label);
        auto* name_edit = new QLineEdit(dialog);
        name_edit->setObjectName(QStringLiteral("add_url_name"));
        name_edit->setPlaceholderText(QStringLiteral("Ej: Mi Radio Favorita"));
        layout->addWidget(name_edit);
        auto* buttons = new QHBoxLayout();
        auto* add_button = new QPushButton(QStringLiteral("Agregar"), dialog);
        auto* cancel_button = new QPushButton(QStringLiteral("Cancel"), dialog);
        // Enter in a field submits; no button is the default, so it never submits twice.
        for (QPushButton* button : {add_button, cancel_button}) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
        buttons->addWidget(add_button);
        buttons->addWidget(cancel_button);
        layout->addLayout(buttons);

        // Each dialog's buttons and fields act on that dialog alone, at most once.
        auto taken = std::make_shared<bool>(false);
        // The lambda is copied into three connections, so `taken` sits behind a shared pointer: a
        // plain bool captured by value would be separate in each copy, and Enter followed by a
        // click could import the link twice.
        auto submit = [this, dialog, link_edit, name_edit, taken] {
            if (*taken) return;
            *taken = true;
            // Both fields are read before close(), which marks the dialog and its fields for
            // deletion.
            const QString link = link_edit->text().trimmed();
            const QString name = name_edit->text().trimmed();
            dialog->close();
            // Runs after the close, so a message box opened by the import does not have to share
            // the screen with a dialog that stays on top.
            _process_url_addition(link, name);
        };
        connect(add_button, &QPushButton::clicked, dialog, submit);
        connect(link_edit, &QLineEdit::returnPressed, dialog, submit);
        connect(name_edit, &QLineEdit::returnPressed, dialog, submit);
        // Cancel sets the flag too, so a submit arriving before the dialog is deleted does
        // nothing.
        connect(cancel_button, &QPushButton::clicked, dialog, [dialog, taken] {
            *taken = true;
            dialog->close();
        });

        dialog->show();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // Measured after show(), because the frame geometry can take in the title bar and
            // borders only once the window is shown. move() also places the outer frame, so its
            // top left corner is the right value to pass.
            QRect frame = dialog->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            dialog->move(frame.topLeft());
        }
        dialog->raise();
        dialog->activateWindow();
        link_edit->setFocus();
        console_log(QStringLiteral("[ADD URL] Diálogo mostrado"));
    });
}

// Decides what a link is and starts the matching import. Bad input is turned away by the first
// switch, the three list kinds are handed on by the second, and whatever remains is treated as a
// single item. A single item is in the playlist when this returns, whereas lists arrive later
// through callbacks.
void MainWindow::_process_url_addition(const QString& url, const QString& custom_name) {
    crash_protect(this, "_process_url_addition", [&] {
        const QString link = url.trimmed();
        // The name is typed or pasted text that ends up in titles, so control characters are
        // removed before the route is worked out from it.
        const QString name = strip_control_characters(custom_name.trimmed());
        const UrlImportRoute route = url_import_route(link, name);
        switch (route.kind) {
        case UrlImportKind::empty_link:
            show_status(*this, QStringLiteral("Error: empty URL"));
            return;
        case UrlImportKind::not_http:
            _show_import_box(true, QStringLiteral("Error"),
                             QStringLiteral("URL must start with http:// or https://"));
            return;
        default:
            break;
        }
        console_log(QStringLiteral("[ADD URL] Processing: ") + cut(link, 80) +
                    QStringLiteral("..."));
        // Each list case returns after starting its fetch; without the return the link would also
        // be added as a single song.
        switch (route.kind) {
        case UrlImportKind::paste_list:
            show_status(*this, QStringLiteral("Loading Pastebin list..."));
            _fetch_playlist_url(link, route.list_name, route.list_kind);
            return;
        case UrlImportKind::remote_list:
            show_status(*this, QStringLiteral("Loading M3U/PLS playlist..."));
            _fetch_playlist_url(link, route.list_name, route.list_kind);
            return;
        case UrlImportKind::video_site_list:
            show_status(*this, QStringLiteral("Loading YouTube playlist/channel..."));
            _fetch_youtube_list(link, route.list_name);
            return;
        default:
            break;
        }
        const SingleItemImport item = single_item_import(link, name);
        if (!item.song) return;
        if (item.cleaned)
            console_log(QStringLiteral("[ADD URL] Clean YouTube: ") + item.song->path);
        // Passes the same `true` for the front that the list imports pass to _dj_push_many.
        _dj_push(item.song, true);
        show_status(*this, item.status);
        if (!item.video_site) console_log(QStringLiteral("[ADD URL] OK: ") + item.song->title);
    });
}

// --- video-site playlists and channels ---

void MainWindow::_fetch_youtube_list(const QString& url, const QString& list_name) {
    // Checked first, so that no worker is made when yt-dlp is absent and the operator is told why.
    if (YtDlp::executable().isEmpty()) {
        _show_import_box(true, QStringLiteral("YouTube"),
                         QStringLiteral("yt-dlp is required to import playlists/channels."));
        return;
    }
    try {
        auto* worker = new YTListThread(url);
        // Both outcomes are connected before the worker is started, so even one that ends at once
        // is heard.
        connect(
            worker, &YTListThread::finished_ok, this,
            [this, worker, list_name](const std::vector<ListEntry>& entries, const QString& title) {
                // Only a worker that _extractions still hands over may deliver; otherwise its
                // listing is dropped without a message. The failure handler keeps the same rule.
                if (!_extractions->take(worker)) return;
                _on_yt_list_ready(entries, title, list_name);
            });
        connect(worker, &YTListThread::failed, this, [this, worker](const QString& message) {
            if (!_extractions->take(worker)) return;
            _on_yt_list_failed(message);
        });
        // The list holds guarded pointers that turn null when a thread object is deleted. Dropping
        // those before each new entry keeps it from growing with every import.
        _url_fetch_threads.erase(std::remove_if(_url_fetch_threads.begin(),
                                                _url_fetch_threads.end(),
                                                [](const QPointer<QThread>& t) { return !t; }),
                                 _url_fetch_threads.end());
        _url_fetch_threads.emplace_back(worker);
        ExtractRequest request;
        request.deck_num = 0;
        request.purpose = QStringLiteral("url_list");
        _extractions->start(worker, std::move(request));
    } catch (...) {
        // A failure to set up the worker is reported just like a failed listing.
        _on_yt_list_failed(caught_text());
    }
}

// Turns a finished listing into songs in listing order and inserts them as one batch. The list's
// own title and the operator's name are both passed on, and video_list_song settles how they are
// used.
void MainWindow::_on_yt_list_ready(const std::vector<ListEntry>& entries, const QString& list_title,
                                   const QString& custom_name) {
    if (entries.empty()) {
        show_status(*this, QStringLiteral("No videos found in that YouTube list"));
        _show_import_box(false, QStringLiteral("YouTube"),
                         QStringLiteral("No videos found in playlist/channel."));
        return;
    }
    // The list title is outside text like the entry titles, so it is stripped before it reaches a
    // song.
    const QString title = strip_control_characters(list_title);
    std::vector<SongPtr> songs;
    songs.reserve(entries.size());
    for (const ListEntry& entry : entries)
        songs.push_back(video_list_song(clean_entry(entry), title, custom_name));
    _dj_push_many(songs, true);
    const int count = static_cast<int>(songs.size());
    show_status(*this, QStringLiteral("Added %1 videos from YouTube list").arg(count));
    console_log(QStringLiteral("[ADD URL] YT list +%1").arg(count));
}

// The console gets the whole message, the status bar at most 80 code points of it and the box at
// most 250, since tool output can run long.
void MainWindow::_on_yt_list_failed(const QString& message) {
    console_log(QStringLiteral("[ADD URL] YT list failed: ") + message);
    show_status(*this, QStringLiteral("YouTube list error: ") + cut(message, 80));
    _show_import_box(true, QStringLiteral("YouTube list"),
                     QStringLiteral("Could not load:\n") + cut(message, 250));
}

// --- remote M3U, PLS and paste-service lists ---

void MainWindow::_fetch_playlist_url(const QString& url, const QString& list_name,
                                     const QString& kind) {
    // The kind must be exactly "pastebin" for the link to be rewritten; links of other kinds are
    // only trimmed. The request uses this target, not the link as typed.
    const QString target =
        kind == QLatin1String("pastebin") ? _normalize_pastebin_raw_url(url) : url.trimmed();
    // Made on the first list import and shared by later ones; _stop_url_imports sets it back to
    // null, after which a new import makes another.
    if (!_url_fetch_http) _url_fetch_http = new HttpClient(this);
    HttpClient::Request request;
    request.url = QUrl(target);
    request.headers = {{"User-Agent", kListUserAgent}, {"Accept", "text/plain,*/*"}};
    // A ".m3u" link that is really a live stream never ends: the cap stops it.
    request.max_bytes = kListDownloadMaxBytes;
    // Bounds the time as max_bytes bounds the size, so a stream too slow to reach the cap is ended
    // as well.
    request.deadline_ms = kListDownloadTimeoutMs;
    // The list name and kind travel in the callback, so downloads sharing the client keep their
    // own.
    _url_fetch_http->send(request, [this, list_name, kind](const HttpClient::Reply& reply) {
        if (!reply.ok) {
            // Going over the size cap gets a short text of its own; other errors keep the client's
            // wording.
            _on_list_fetch_failed(reply.error == HttpClient::Error::TooLarge
                                      ? QStringLiteral("list too large")
                                      : reply.error_text);
            return;
        }
        _on_list_fetched(decode_list_text(reply.body), list_name, kind);
    });
}

// Hands the decoded text to a worker and returns. Errors in the parse itself come back through
// list_parsed; the catch here covers only what goes wrong while the worker is being set up.
void MainWindow::_on_list_fetched(const QString& text, const QString& list_name,
                                  const QString& kind) {
    try {
        ListParses::of(this)->start(text, list_name, kind);
    } catch (...) {
        const QString failure = caught_text();
        console_log(QStringLiteral("[ADD URL] parse list: ") + failure);
        show_status(*this, QStringLiteral("List error: ") + failure);
    }
}

// Reports a download that never became a text. The full message goes to the console, with at most
// 80 code points in the status bar and 200 in the box.
void MainWindow::_on_list_fetch_failed(const QString& message) {
    console_log(QStringLiteral("[ADD URL] fetch failed: ") + message);
    show_status(*this, QStringLiteral("Could not load list: ") + cut(message, 80));
    _show_import_box(true, QStringLiteral("List error"),
                     QStringLiteral("Could not download list:\n") + cut(message, 200));
}

// Ends list downloads only; yt-dlp listings and running parses are not touched. Resetting the
// pointer makes a second call harmless, as deleting null does nothing, and lets
// _fetch_playlist_url make a new client.
void MainWindow::_stop_url_imports() {
    delete _url_fetch_http;
    _url_fetch_http = nullptr;
}

// --- batch insert ---

void MainWindow::_dj_push_many(const std::vector<SongPtr>& songs, bool front) {
    // Inserts the batch in one step, redraws the list once and then starts the downloads if
    // needed. When nothing was inserted there is nothing to redraw or fetch.
    if (dj_playlist.insert_many(songs, front) == 0) return;
    // The songs are already in the playlist here, so a failed redraw must not keep their downloads
    // from being scheduled.
    try {
        _refresh_dj_list();
    } catch (...) {
    }
    try {
        const int count = count_imported_video_site_songs(songs);
        // Batches without video-site songs need no prefetch. One with 3 of them among 10 songs
        // announces 3 and still schedules a single kick.
        if (count == 0) return;
        show_status(
            *this,
            QStringLiteral("YouTube playlist: %1 video(s) — downloading one by one…").arg(count));
        console_log(
            QStringLiteral("[PLAYLIST] Queued %1 YT items for sequential download").arg(count));
        // One kick: the prefetch takes the items one at a time, in playlist order.
        schedule(100, this, [this] {
            // This runs later from the scheduler, when the outer try block has long been left, so
            // it needs its own catch.
            try {
                _playlist_prep_next();
            } catch (...) {
                console_log(QStringLiteral("[PLAYLIST] push_many kick: ") + caught_text());
            }
        });
    } catch (...) {
        // Kept from the callers: the batch is in the playlist, and they go on to report how many
        // songs were added.
        console_log(QStringLiteral("[PLAYLIST] push_many kick: ") + caught_text());
    }
}

} // namespace morvelin
