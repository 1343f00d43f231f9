// ctest-labels: gui
// The yt-dlp updater against a TLS release server with a certificate made here: a good release
// replaces the tool with one that runs, every failure leaves the old tool byte for byte, and the
// dialog says when the console would start with another yt-dlp.

#include "console/ytdlp_updater.h"
#include "console/ytdlp_updater_rules.h"
#include "support/stub_http_server.h"
#include "support/test_certificate.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QtTest>
#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Checks the updater's rules as data tables, then drives the whole dialog against local stub
// servers. For a full run, options_for lays out a fresh folder with the old tool, run starts the
// dialog and waits for update_finished, and the test then compares the tool's bytes, the folder's
// listing and the dialog's text. The TLS tests share the certificate from initTestCase through an
// environment variable, so a test that clears it has to set it again. Both tools are small shell
// scripts, so an installed one can really be executed.
const QByteArray kOldTool = "#!/bin/sh\necho 2020.01.01\n";
const QByteArray kNewTool = "#!/bin/sh\necho 2099.12.31\n";

// Gives the 64 lower-case hex digits that a line of the served checksum list starts with.
QByteArray sha256_hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Searches nested children too, and compares the exact text, so a mnemonic ampersand in a label
// would prevent a match. Null means no such button, which the callers use as a check in itself.
QPushButton* button(QWidget* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Whether the dialog shows all of its status text: every word fits the label's width, all
// lines fit its height, and the label lies inside the dialog; else what is cut.
bool shows_whole_text(QWidget* dialog, QLabel* label, QString* cut) {
    // New text changes the layout only once pending events are handled; measuring before that
    // would use the old geometry.
    QCoreApplication::processEvents();
    const QRect inside = label->contentsRect();
    const QFontMetrics metrics(label->font());
    // Wrapping can break a line at spaces but cannot shorten a single long word, such as a file
    // path, so the height check below would not notice one that is cut at the side.
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (metrics.horizontalAdvance(word) > inside.width()) {
                *cut = QStringLiteral("word wider than %1 px: ").arg(inside.width()) + word;
                return false;
            }
    const int needed = label->heightForWidth(label->width());
    if (needed > label->height()) {
        *cut = QStringLiteral("text needs %1 px, has %2").arg(needed).arg(label->height());
        return false;
    }
    // The label's position is relative to its parent, so it is mapped into the dialog's
    // coordinates before the two rectangles are compared.
    if (!dialog->rect().contains(QRect(label->mapTo(dialog, QPoint(0, 0)), label->size()))) {
        *cut = QStringLiteral("label outside the dialog");
        return false;
    }
    return true;
}

// Catches "Open Download Page" instead of starting a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by its name, "open", so it has to stay a slot with a single QUrl
    // parameter.
    void open(const QUrl& url) { opened << url; }
};

} // namespace

// Qt Test runs initTestCase first and then the other private slots in the order they are declared;
// a slot with a _data partner runs once for each row of that table.
class YtDlpUpdaterTest : public QObject {
    Q_OBJECT

    std::optional<TestCertificate> _cert;

    // A program folder holding the old tool, and options aimed at `base`.
    YtDlpUpdateOptions options_for(const QString& base, QString* folder) {
        *folder = env().make_dir("program");
        YtDlpUpdateOptions o;
        o.file_name = "yt-dlp";
        o.target = *folder + "/yt-dlp";
        write_text(o.target, kOldTool);
        // The file has to exist before its mode can be set. Owner-only rights (0700) differ from
        // the 0755 expected after an update, so that check cannot pass on rights left over from
        // the old file.
        QFile::setPermissions(o.target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        o.download_url = QUrl(base + "/latest/download/yt-dlp");
        o.checksum_url = QUrl(base + "/latest/download/SHA2-256SUMS");
        o.release_page = QUrl("https://releases.example.org/yt-dlp/latest");
        // Each limit is below the 20 s that run waits. Tests that need a quicker or later idle
        // timeout overwrite this value before they build the dialog.
        o.idle_timeout_ms = 10000;
        o.download_deadline_ms = 10000;
        o.checksum_deadline_ms = 10000;
        return o;
    }

    // Runs one update to its end; the dialog stays open for inspection.
    std::pair<bool, QString> run(YtDlpUpdateDialog& dialog) {
        // wait counts only signals that arrive while it is waiting, so the update has to end from
        // the event loop. An end reported inside start itself would come back as "no end".
        QSignalSpy finished(&dialog, &YtDlpUpdateDialog::update_finished);
        dialog.show();
        dialog.start();
        if (!finished.wait(20000)) return {false, QStringLiteral("no end")};
        return {finished.at(0).at(0).toBool(), finished.at(0).at(1).toString()};
    }

    // Hidden files are listed as well, so a partial download whose name starts with a dot still
    // shows up.
    static QStringList leftovers(const QString& folder) {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        _cert = make_test_certificate(env().make_dir("tls"), &error);
        QVERIFY2(_cert, qPrintable(error));
        // Set for the whole process before the first dialog exists, so that the updater accepts
        // the stub server's certificate.
        qputenv("MORVELIN_EXTRA_CA_FILE", QFile::encodeName(_cert->certificate_path));
    }

    // --- rules ---

    void checksum_entries_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray a(64, 'a');
        const QByteArray b = QByteArray(63, 'B') + "C";
        // The name "yt-dlp" is also the beginning of the entries before and after it, so only a
        // match of the whole name finds the right digest. Its line also has upper-case digits and
        // a CRLF ending, while the expected value is lower case without the carriage return.
        const QByteArray list =
            a + "  yt-dlp.exe\n" + b + "  yt-dlp\r\n" + QByteArray(64, 'd') + "  yt-dlp_linux\n";
        QTest::newRow("plain name") << list << "yt-dlp" << b.toLower();
        QTest::newRow("windows name") << list << "yt-dlp.exe" << a;
        // sha256sum writes an asterisk before the name for files read in binary mode; it is not
        // part of the name.
        QTest::newRow("binary marker") << (a + " *yt-dlp\n") << "yt-dlp" << a;
        QTest::newRow("missing entry") << list << "yt-dlp_macos" << QByteArray();
        // The name matches, but three digits are no SHA-256 digest, so the line must count as no
        // entry.
        QTest::newRow("short digest") << QByteArray("abc  yt-dlp\n") << "yt-dlp" << QByteArray();
        QTest::newRow("not a list")
            << QByteArray("<html>yt-dlp</html>") << "yt-dlp" << QByteArray();
    }

    void checksum_entries() {
        QFETCH(QByteArray, list);
        QFETCH(QString, name);
        QFETCH(QByteArray, expected);
        // An absent entry becomes an empty array here, which is how the rows with an empty
        // expected value state "not found".
        QCOMPARE(find_sha256_entry(list, name).value_or(QByteArray()), expected);
    }

    void release_file_and_target_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<QString>("target");
        QTest::newRow("linux build") << "linux" << false << "/opt/prog/yt-dlp";
        QTest::newRow("windows packaged") << "win32" << true << "/opt/exe/yt-dlp.exe";
        QTest::newRow("macOS packaged") << "darwin" << true << "/opt/exe/yt-dlp";
    }

    // The two folders differ so that the result shows which one was used: program_dir for the
    // unpackaged build, executable_dir for the packaged ones. The win32 row also expects the .exe
    // suffix.
    void release_file_and_target() {
        QFETCH(QString, platform);
        QFETCH(bool, packaged);
        QFETCH(QString, target);
        DiscoveryContext ctx;
        ctx.platform = platform;
        ctx.packaged = packaged;
        ctx.executable_dir = "/opt/exe";
        ctx.program_dir = "/opt/prog";
        QCOMPARE(ytdlp_update_target(ctx), target);
    }

    void sizes_in_megabytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("two");
        QTest::addColumn<QString>("one");
        // 1258291 / 1048576 is just under 1.2, so the expected text needs rounding; cutting off
        // the digits would give 1.19 and 1.1.
        QTest::newRow("1.2 MB") << qint64(1258291) << "1.20"
                                << "1.2";
        QTest::newRow("tiny") << qint64(27) << "0.00"
                              << "0.0";
        QTest::newRow("3 MiB") << qint64(3 * 1048576) << "3.00"
                               << "3.0";
    }

    void sizes_in_megabytes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, two);
        QFETCH(QString, one);
        QCOMPARE(size_in_mb(bytes, 2), two);
        QCOMPARE(size_in_mb(bytes, 1), one);
    }

    // --- the whole update ---

    void good_release_replaces_the_tool_with_one_that_runs() {
        StubHttpServer server(
            [](const HttpRequest& r) {
                HttpResponse out;
                out.content_type = "application/octet-stream";
                // The path's ending selects the reply. The list begins with another file's digest,
                // so an updater that took the first line would fail with a mismatch.
                if (r.path.endsWith("/SHA2-256SUMS"))
                    out.body = sha256_hex("other") + "  yt-dlp.exe\n" + sha256_hex(kNewTool) +
                               "  yt-dlp\n";
                else
                    out.body = kNewTool;
                return out;
            },
            _cert->tls());
        QString folder;
        YtDlpUpdateOptions options = options_for(server.base_url(), &folder);
        const QString target = options.target;
        // The search answers with the updated file itself, which leads to the restart message
        // instead of the one about another yt-dlp.
        options.tool_search = [target] { return target; };
        QStatusBar status;
        YtDlpUpdateDialog dialog(options, nullptr, &status);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Updating yt-dlp"));
        QCOMPARE(dialog.minimumWidth(), 400);
        // This text is read before start, so the constructor has to set it.
        QCOMPARE(dialog.status_label->text(),
                 QString::fromUtf8("⏳ Checking for latest version..."));
        const auto [ok, text] = run(dialog);
        QVERIFY2(ok, qPrintable(text));

        QCOMPARE(read_all(target), kNewTool);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
        // The mask drops the file type bits but keeps setuid, setgid and sticky, so any of those
        // would fail the comparison too.
        QCOMPARE(info.st_mode & 07777, mode_t(0755));
        QProcess tool;
        tool.start(target, {"--version"});
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.readAllStandardOutput().trimmed(), QByteArray("2099.12.31"));

        // The new tool has 26 bytes, which gives 0.00 MB with the dialog's two decimals and 0.0 MB
        // in the status bar.
        const QString expected =
            QString::fromUtf8(
                "✅ Successfully updated!\n\n📦 yt-dlp\n📁 Size: 0.00 MB\n📍 Location: ") +
            target + QString::fromUtf8("\n\n🔄 Please restart the application.");
        QCOMPARE(dialog.status_label->text(), expected);
        QString cut;
        QVERIFY2(shows_whole_text(&dialog, dialog.status_label, &cut), qPrintable(cut));
        QVERIFY(button(&dialog, "OK"));
        QCOMPARE(status.currentMessage(), QStringLiteral("yt-dlp updated successfully (0.0 MB)"));
        QCOMPARE(leftovers(folder), QStringList{"yt-dlp"});
        const QList<HttpRequest> seen = server.requests();
        // One request for the tool and one for the list; a repeated request would fail here.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0).headers.value("user-agent"),
                 QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"));
        QTest::mouseClick(button(&dialog, "OK"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    }

    // Each reason is only the start of the message, because what follows, such as a digest or the
    // TLS library's own text, is not fixed.
    void failures_leave_the_old_tool_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("wrong digest") << "wrong-digest"
                                      << "checksum mismatch for yt-dlp: expected ";
        QTest::newRow("no entry in the list") << "no-entry"
                                              << "checksum list has no entry for yt-dlp";
        QTest::newRow("no list") << "no-list"
                                 << "checksum list could not be fetched: HTTP 404";
        QTest::newRow("stalled download") << "stall"
                                          << "download failed: no data for 0.6 s";
        QTest::newRow("oversized download") << "huge"
                                            << "download failed: reply too large";
        QTest::newRow("redirect to plain http")
            << "to-http"
            << "download failed: redirect refused: plain http refused";
        QTest::newRow("plain http release address") << "plain"
                                                    << "download failed: plain http refused";
        QTest::newRow("untrusted certificate") << "untrusted"
                                               << "download failed: TLS: ";
    }

    void failures_leave_the_old_tool() {
        QFETCH(QString, mode);
        QFETCH(QString, reason);
        // This server offers a good tool over plain http, so following the redirect or using the
        // plain address could fetch something. Its request count shows that neither happened.
        StubHttpServer plain([](const HttpRequest&) {
            HttpResponse r;
            r.body = kNewTool;
            return r;
        });
        const QString plain_base = plain.base_url();
        StubHttpServer server(
            [mode, plain_base](const HttpRequest& r) {
                HttpResponse out;
                out.content_type = "application/octet-stream";
                const bool list = r.path.endsWith("/SHA2-256SUMS");
                if (list) {
                    if (mode == "no-list") {
                        out.status = 404;
                        out.body = "Not Found";
                    } else if (mode == "no-entry") {
                        out.body = sha256_hex(kNewTool) + "  yt-dlp.exe\n";
                    } else {
                        // The digest of "tampered" is well formed but belongs to other bytes, so
                        // the entry is found and the failure comes from the comparison.
                        out.body = sha256_hex(mode == "wrong-digest" ? "tampered" : kNewTool) +
                                   "  yt-dlp\n";
                    }
                    return out;
                }
                out.body = kNewTool;
                if (mode == "stall") {
                    out.body = QByteArray(500000, 'y');
                    out.stall_after = 1000;
                } else if (mode == "huge") {
                    out.endless = true;
                } else if (mode == "to-http") {
                    out.status = 302;
                    out.headers = {{"Location", (plain_base + "/yt-dlp").toUtf8()}};
                }
                return out;
            },
            _cert->tls());
        // Has to happen before the update starts, so that the server's certificate has no known
        // issuer.
        if (mode == "untrusted") qunsetenv("MORVELIN_EXTRA_CA_FILE");
        QString folder;
        YtDlpUpdateOptions options =
            options_for(mode == "plain" ? plain_base : server.base_url(), &folder);
        // The endless reply of the "huge" row can end only through a limit; 4 MiB keeps that
        // quick, while the other bodies stay well below it.
        options.max_download_bytes = 4 * 1024 * 1024;
        // 600 ms is the "0.6 s" in the expected reason.
        if (mode == "stall") options.idle_timeout_ms = 600;
        QStatusBar status;
        YtDlpUpdateDialog dialog(options, nullptr, &status);
        const auto [ok, text] = run(dialog);
        // Restored before the first check, because a failing check returns from the function at
        // once and the later tests would then run without the certificate.
        qputenv("MORVELIN_EXTRA_CA_FILE", QFile::encodeName(_cert->certificate_path));
        QVERIFY(!ok);
        QVERIFY2(text.startsWith(reason), qPrintable(text));

        QCOMPARE(read_all(options.target), kOldTool);
        QCOMPARE(leftovers(folder), QStringList{"yt-dlp"}); // no partial file left
        QCOMPARE(plain.requests().size(), 0);
        const QString shown = dialog.status_label->text();
        // The signal carries the whole message, the dialog its first 100 characters. The 39
        // characters of "checksum mismatch for yt-dlp: expected " plus a 64-digit digest would
        // already exceed that.
        QCOMPARE(shown, QString::fromUtf8("❌ Update failed!\n\nError: ") + text.left(100));
        QVERIFY(dialog.status_label->styleSheet().contains("#ff4444"));
        QString cut;
        QVERIFY2(shows_whole_text(&dialog, dialog.status_label, &cut), qPrintable(cut));
        QCOMPARE(status.currentMessage(), QStringLiteral("Failed to update yt-dlp"));
        QVERIFY(button(&dialog, "Open Download Page"));
        QVERIFY(button(&dialog, "Close"));
        QVERIFY(dialog.isVisible()); // the dialog never closes by itself
    }

    void a_folder_that_cannot_take_the_download_is_named() {
        QString folder;
        YtDlpUpdateOptions options = options_for("https://127.0.0.1:9", &folder);
        // The folder "gone" is never created. The address has no stub server behind it, so the
        // expected message also shows that the folder problem is reported rather than a failed
        // connection.
        options.target = folder + "/gone/yt-dlp";
        YtDlpUpdateDialog dialog(options);
        const auto [ok, text] = run(dialog);
        QVERIFY(!ok);
        QVERIFY2(text.startsWith("cannot write into " + folder + "/gone: "), qPrintable(text));
        QCOMPARE(leftovers(folder), QStringList{"yt-dlp"});
    }

    void open_download_page_and_close() {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        QString folder;
        // A plain http address is refused, which brings up the failure buttons without needing a
        // server. The result of run is therefore not looked at.
        YtDlpUpdateOptions options = options_for("http://127.0.0.1:9", &folder);
        YtDlpUpdateDialog dialog(options);
        run(dialog);
        QTest::mouseClick(button(&dialog, "Open Download Page"), Qt::LeftButton);
        QCOMPARE(catcher.opened, QList<QUrl>{options.release_page});
        QVERIFY(dialog.isVisible());
        QTest::mouseClick(button(&dialog, "Close"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        // The handler is registered for the whole process, while the catcher lives only until the
        // end of this function.
        QDesktopServices::unsetUrlHandler("https");
    }

    void says_when_the_console_would_start_with_another_ytdlp() {
        StubHttpServer server(
            [](const HttpRequest& r) {
                HttpResponse out;
                out.body = r.path.endsWith("/SHA2-256SUMS") ? sha256_hex(kNewTool) + "  yt-dlp\n"
                                                            : kNewTool;
                return out;
            },
            _cert->tls());
        QString folder;
        YtDlpUpdateOptions options = options_for(server.base_url(), &folder);
        // mpv's folder holds a yt-dlp of its own, which the tool search prefers.
        const QString mpv_dir = env().make_dir("mpv-bin");
        write_text(mpv_dir + "/mpv", "#!/bin/sh\n");
        write_text(mpv_dir + "/yt-dlp", kOldTool);
        DiscoveryContext ctx;
        ctx.platform = "linux";
        ctx.program_dir = folder;
        ctx.executable_dir = folder;
        // The lambda holds copies of the context and the folder, so it does not depend on these
        // locals when the dialog calls it.
        options.tool_search = [ctx, mpv_dir] {
            return _find_ytdlp_executable(ctx, mpv_dir + "/mpv");
        };
        YtDlpUpdateDialog dialog(options);
        const auto [ok, text] = run(dialog);
        QVERIFY2(ok, qPrintable(text));
        // The other yt-dlp changes only the message; the update itself still replaces the target.
        QCOMPARE(read_all(options.target), kNewTool);
        const QString shown = dialog.status_label->text();
        QVERIFY2(shown.contains(mpv_dir + "/yt-dlp"), qPrintable(shown));
        QVERIFY(!shown.contains("Please restart"));
        QString cut;
        QVERIFY2(shows_whole_text(&dialog, dialog.status_label, &cut), qPrintable(cut));
    }

    void the_event_loop_runs_and_a_close_ends_the_download() {
        HttpResponse stalled;
        stalled.body = QByteArray(500000, 'y');
        stalled.stall_after = 2000;
        StubHttpServer server([stalled](const HttpRequest&) { return stalled; }, _cert->tls());
        QString folder;
        YtDlpUpdateOptions options = options_for(server.base_url(), &folder);
        // Longer than the waits below, so the idle timeout cannot end the stalled download before
        // reject does.
        options.idle_timeout_ms = 30000;
        // Created on the heap because the test deletes it midway and then watches for late
        // signals.
        auto* dialog = new YtDlpUpdateDialog(options);
        QSignalSpy finished(dialog, &YtDlpUpdateDialog::update_finished);
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(100);
        dialog->show();
        dialog->start();
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() == 1, 10000);
        // Two files are the old tool and the partial download beside it. Waiting for both ensures
        // that reject has something to remove.
        QTRY_VERIFY_WITH_TIMEOUT(leftovers(folder).size() == 2, 5000); // the partial download
        QCOMPARE(dialog->status_label->text(), QString::fromUtf8("⬇️ Downloading yt-dlp..."));
        // The timer keeps firing while the stalled download is still running.
        const int before = ticks;
        // Three more ticks take about 300 ms of a running event loop; a download that blocked the
        // thread would hold them back.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 3, 5000);
        QVERIFY(dialog->running());
        // The checks that follow run without returning to the event loop, so reject itself has to
        // stop the download and remove the partial file.
        dialog->reject(); // the window's close button
        QVERIFY(!dialog->running());
        QCOMPARE(leftovers(folder), QStringList{"yt-dlp"});
        QCOMPARE(read_all(options.target), kOldTool);
        delete dialog;
        QTest::qWait(100);
        // Closing is neither success nor failure, so no signal is expected, even after the 100 ms
        // in which delayed events could still arrive.
        QCOMPARE(finished.size(), 0);
    }
};

MORVELIN_TEST_MAIN(YtDlpUpdaterTest)
#include "tst_ytdlp_updater.moc"
