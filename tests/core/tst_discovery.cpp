// ctest-labels: unit
#include "core/discovery.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

using namespace morvelin;
using namespace morvelin::test;

namespace {

// Lays out a small tree of folders for one case and answers its context.
struct Tree {
    QString root;
    // Tests change this after construction and before they call a search, so one Tree can play
    // another platform or a packaged program.
    DiscoveryContext ctx;

    // Table-driven tests pass the row's tag as the name, which gives every row a folder of its
    // own.
    explicit Tree(const QString& name) {
        root = env().make_dir(name);
        // Set by hand, so the expected results do not depend on the system that runs the tests.
        ctx.platform = "linux";
        ctx.program_dir = root + "/program";
        ctx.executable_dir = ctx.program_dir;
        ctx.resource_dir = ctx.program_dir;
        ctx.working_dir = root + "/cwd";
        ctx.home_dir = root + "/home";
        // These two folders are never created. They stand in for the system places, so a VLC
        // installed on the machine cannot turn up in a result.
        ctx.libvlc_system_dirs = {root + "/no-system-lib"};
        ctx.plugin_system_dirs = {root + "/no-system-plugins"};
        for (const QString& d : {ctx.program_dir, ctx.working_dir, ctx.home_dir})
            QDir().mkpath(d);
    }
    // Plants a small script at a path under the root and returns its full path. The owner's
    // execute bit is set so that a search which checks for it accepts the file.
    QString tool(const QString& rel) {
        const QString path = root + "/" + rel;
        write_text(path, "#!/bin/true\n");
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString dir(const QString& rel) {
        QDir().mkpath(root + "/" + rel);
        return root + "/" + rel;
    }
};

} // namespace

// A slot whose name ends in _data fills the table for the slot it is named after, which then runs
// once per row. Each row builds a new Tree, so files planted for one row are not seen by another.
class TestDiscovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mpv_search_order_data() {
        QTest::addColumn<QStringList>("planted");   // files made under the case's root
        QTest::addColumn<QStringList>("path");      // PATH entries, relative to the root ("." stays)
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("expected");      // relative to the root, "" for none

        QTest::newRow("next to the program wins over PATH")
            << QStringList{"program/mpv", "bin/mpv"} << QStringList{"bin"} << "linux" << "program/mpv";
        QTest::newRow("PATH when not next to the program")
            << QStringList{"bin/mpv"} << QStringList{"bin"} << "linux" << "bin/mpv";
        // PATH is empty here, so the working folder is the only place the file could come from,
        // and the answer has to be "".
        QTest::newRow("a planted mpv in the working folder is never run")
            << QStringList{"cwd/mpv"} << QStringList{} << "linux" << "";
        // The "." is passed on unchanged. Resolving it would lead back to the working folder,
        // which the row above rules out.
        QTest::newRow("a relative PATH entry naming the working folder is skipped")
            << QStringList{"cwd/mpv"} << QStringList{"."} << "linux" << "";
        QTest::newRow("windows: mpv.exe next to the program")
            << QStringList{"program/mpv.exe"} << QStringList{} << "win32" << "program/mpv.exe";
        // PATH lists bin2 before bin, whatever order the files are planted in, so the first folder
        // with a match decides.
        QTest::newRow("windows: mpv.exe on PATH comes before an earlier mpv.com")
            << QStringList{"bin/mpv.com", "bin/mpv.exe", "bin2/mpv.exe"} << QStringList{"bin2", "bin"}
            << "win32" << "bin2/mpv.exe";
        // With both names in one folder, mpv.exe is preferred to mpv.com.
        QTest::newRow("windows: mpv.com and mpv.exe together on PATH")
            << QStringList{"bin/mpv.com", "bin/mpv.exe"} << QStringList{"bin"} << "win32"
            << "bin/mpv.exe";
        // Nothing is planted, so the bin folder on PATH does not exist either; the search has to
        // pass over it.
        QTest::newRow("nothing anywhere") << QStringList{} << QStringList{"bin"} << "linux" << "";
    }
    void mpv_search_order() {
        QFETCH(QStringList, planted);
        QFETCH(QStringList, path);
        QFETCH(QString, platform);
        QFETCH(QString, expected);
        Tree t(QTest::currentDataTag());
        t.ctx.platform = platform;
        for (const QString& p : planted)
            t.tool(p);
        // Entries are anchored at the root, "bin" becoming root + "/bin", except for ".", which
        // has to stay relative to test that rule.
        for (const QString& p : path)
            t.ctx.search_path << (p == "." ? p : t.root + "/" + p);
        const QString found = _find_mpv_executable(t.ctx);
        QCOMPARE(found, expected.isEmpty() ? QString() : QDir(t.root).filePath(expected));
    }

    void ytdlp_search_order_data() {
        QTest::addColumn<QStringList>("planted");
        QTest::addColumn<QString>("mpv");
        QTest::addColumn<QString>("expected");
        QTest::newRow("next to mpv wins over the program's folder and PATH")
            << QStringList{"mpvdir/yt-dlp", "program/yt-dlp", "bin/yt-dlp"} << "mpvdir/mpv"
            << "mpvdir/yt-dlp";
        // An mpv path is given but no yt-dlp lies beside it, so the search moves on to the
        // program's folder.
        QTest::newRow("program's folder next")
            << QStringList{"program/yt-dlp", "bin/yt-dlp"} << "mpvdir/mpv" << "program/yt-dlp";
        // The empty mpv column becomes an empty path, which covers a machine where no mpv was
        // found.
        QTest::newRow("then PATH") << QStringList{"bin/yt-dlp"} << "" << "bin/yt-dlp";
        QTest::newRow("the working folder never")
            << QStringList{"cwd/yt-dlp"} << "mpvdir/mpv" << "";
    }
    void ytdlp_search_order() {
        QFETCH(QStringList, planted);
        QFETCH(QString, mpv);
        QFETCH(QString, expected);
        Tree t(QTest::currentDataTag());
        for (const QString& p : planted)
            t.tool(p);
        t.ctx.search_path << t.root + "/bin";
        // The mpv file is really created, so its folder exists even in rows that plant no yt-dlp
        // there.
        const QString mpv_path = mpv.isEmpty() ? QString() : t.tool(mpv);
        QCOMPARE(_find_ytdlp_executable(t.ctx, mpv_path),
                 expected.isEmpty() ? QString() : QDir(t.root).filePath(expected));
    }

    void libvlc_folders() {
        // The steps share one tree and only ever add files, so their order matters: each answer
        // must hold with all the earlier files still in place.
        Tree t("libvlc");
        // Nothing found anywhere: both searches answer "".
        QCOMPARE(_find_libvlc_dir(t.ctx), QString());
        QCOMPARE(_find_vlc_plugin_dir(t.ctx), QString());
        // A copy in the working folder is never used.
        t.tool("cwd/libvlc.so.5");
        t.dir("cwd/plugins");
        QCOMPARE(_find_libvlc_dir(t.ctx), QString());
        QCOMPARE(_find_vlc_plugin_dir(t.ctx), QString());
        // The program's "vlc/lib" folder, then the system places.
        t.tool("program/vlc/lib/libvlc.so.5");
        t.dir("program/vlc/plugins");
        QCOMPARE(_find_libvlc_dir(t.ctx), t.root + "/program/vlc/lib");
        QCOMPARE(_find_vlc_plugin_dir(t.ctx), t.root + "/program/vlc/plugins");
        // The program's own folder comes before its subfolders.
        t.tool("program/libvlc.so");
        // The copy in vlc/lib is still there, so this result shows precedence and not just a lone
        // match.
        QCOMPARE(_find_libvlc_dir(t.ctx), t.root + "/program");
    }

    void frozen_base_dirs_drop_repeats() {
        Tree t("bases");
        t.ctx.packaged = true;
        // All three folders are the same path, as in a macOS bundle, so the list has to merge them
        // into one entry.
        t.ctx.executable_dir = t.root + "/App.app/Contents/MacOS";
        t.ctx.resource_dir = t.root + "/App.app/Contents/MacOS";
        t.ctx.program_dir = t.root + "/App.app/Contents/MacOS";
        const QStringList bases = _frozen_base_dirs(t.ctx);
        QCOMPARE(bases.first(), t.ctx.executable_dir);
        QCOMPARE(bases.count(t.ctx.executable_dir), 1);
        // Frameworks and Resources are siblings of MacOS under Contents. No part of the bundle
        // exists on disk, so the list is worked out from the paths alone.
        QVERIFY(bases.contains(t.root + "/App.app/Contents/Frameworks"));
        QVERIFY(bases.contains(t.root + "/App.app/Contents/Resources/vlc"));
        QVERIFY(!bases.contains(t.ctx.working_dir));
    }

    void path_lists_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // An empty list must not leave a separator behind: the result is "/lib/vlc" and not
        // "/lib/vlc:".
        QTest::newRow("empty becomes the folder alone") << "darwin" << "" << "/lib/vlc";
        QTest::newRow("a list gets the folder in front") << "darwin" << "/a:/b" << "/lib/vlc:/a:/b";
        // The drive letter in C:\x contains a colon itself, so ":" could not separate entries
        // here.
        QTest::newRow("windows joins with ;") << "win32" << "C:\\x" << "/lib/vlc;C:\\x";
    }
    void path_lists() {
        QFETCH(QString, platform);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QCOMPARE(prepend_path_list("/lib/vlc", before, platform), after);
    }

    void this_machine_finds_its_engines() {
        // The real program load on this machine: mpv and libvlc from the system places.
        DiscoveryContext ctx = DiscoveryContext::current();
        // These checks need mpv and VLC with its plugins installed on the machine; otherwise the
        // test fails.
        QVERIFY(!_find_mpv_executable(ctx).isEmpty());
        QVERIFY(!_find_libvlc_dir(ctx).isEmpty());
        QVERIFY(!_find_vlc_plugin_dir(ctx).isEmpty());
    }
};

MORVELIN_TEST_MAIN_CORE(TestDiscovery)
#include "tst_discovery.moc"
