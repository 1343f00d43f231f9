// ctest-labels: unit
// Seeded random input for the ADD URL parsers: list bytes built from list fragments, mutated
// and raw bytes, listing documents and yt-dlp runs, and pasted links. None may crash or hang,
// and every link they give must be a well-formed http(s) link. MORVELIN_FUZZ_SEED replays a seed.

#include "library/import_rules.h"
#include "support/test_env.h"
#include "support/web_link_check.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace morvelin;

namespace {

// Each part stops after this many cases or this much time, whichever comes first, so a slow
// sanitizer build still ends in a few seconds.
constexpr int kCases = 4000;
// The clock is read between cases, so a case that has begun is finished first. A slow build may
// check fewer cases than a fast one for the same seed.
constexpr qint64 kBudgetMs = 2500;

// Draws its values from one seeded engine in call order. The same seed gives the same cases in the
// same build, but adding, removing or reordering a draw changes what is generated after it, so a
// seed noted earlier may no longer reach its failing case.
class Gen {
public:
    explicit Gen(quint32 seed) : _rng(seed) {}

    // Gives a number from 0 to n - 1. For n of 0 or less it returns 0 without drawing, so a caller
    // that uses the result as an index must first know that there is something to index.
    int below(int n) { return n <= 0 ? 0 : int(_rng.bounded(quint32(n))); }
    bool chance(int percent) { return below(100) < percent; }

    // Taking the array by reference lets the compiler deduce N, so a table can grow without a
    // count to update. A plain pointer would not compile here.
    template <typename T, size_t N> const T& pick(const T (&items)[N]) { return items[below(N)]; }

    // The limit counts pieces, not characters: text(3) joins 0 to 3 pieces, and a single piece can
    // be as long as "pastebin.com". An empty result is possible.
    QString text(int max_len) {
        static const char* const kPieces[] = {
            "a",
            "Z",
            "0",
            "9",
            "-",
            "_",
            ".",
            "/",
            "?",
            "&",
            "=",
            "#",
            "%",
            "%2",
            "%zz",
            ":",
            "@",
            "[",
            "]",
            "::1",
            " ",
            "\t",
            ",",
            "\"",
            "'",
            "<",
            ">",
            "\\",
            "|",
            "^",
            "`",
            "{",
            "}",
            "v=",
            "list=",
            "/raw/",
            "youtu.be/",
            "youtube.com",
            "pastebin.com",
            "127.0.0.1",
            ":8080",
            ":99999999",
            "..",
            "//",
            "\x01",
            "\x7f",
            "\xc3\xa9",
            "\xe2\x80\xae",
            "\xef\xbb\xbf",
            "\xf0\x9f\x8e\xb5",
            "xn--",
        };
        QString out;
        const int parts = below(max_len + 1);
        for (int i = 0; i < parts; ++i) {
            if (chance(3))
                out += QChar(char16_t(below(0x10000))); // any unit, lone surrogates included
            else
                out += QString::fromUtf8(pick(kPieces));
        }
        return out;
    }

    // Mostly links that may pass, with junk often enough to hit every refusal.
    QString link() {
        // Order matters in this table and in kHosts. link() favours the first two starts and the
        // first five hosts, so the ordinary ones must stay in front.
        static const char* const kStarts[] = {"http://",     "https://",  "HTTP://", "http:/",
                                              "http:",       "https:///", "ftp://",  "file:///",
                                              "javascript:", ""};
        static const char* const kHosts[] = {"a.org",
                                             "www.youtube.com",
                                             "youtu.be",
                                             "pastebin.com",
                                             "127.0.0.1:8080",
                                             "[::1]",
                                             "[zz",
                                             "",
                                             "h h",
                                             "xn--e1a"};
        static const char* const kPaths[] = {
            "/a.mp3",         "/watch?v=abcDEF_-123", "/raw/Ab12", "/x y",
            "/list.m3u8?t=1", "/caf\xc3\xa9",         "/%41%",     "#f"};
        // An ordinary start comes up in 70 percent of cases plus 2 in 10 of the rest, which is 76
        // percent. For hosts it is 70 plus 5 in 10 of the rest, or 85 percent. About 65 percent of
        // links therefore have both parts in order.
        const QString start = QString::fromUtf8(chance(70) ? kStarts[below(2)] : pick(kStarts));
        const QString host = QString::fromUtf8(chance(70) ? kHosts[below(5)] : pick(kHosts));
        return start + host + (chance(60) ? QString::fromUtf8(pick(kPaths)) : text(8));
    }

    QString digits() {
        QString out;
        // One number in twenty has 30 to 69 digits, more than the 20 a 64-bit integer can need, so
        // entry numbers that overflow are tried too. The others have 1 to 3 digits, which makes
        // repeated numbers likely.
        const int n = chance(5) ? 30 + below(40) : 1 + below(3);
        for (int i = 0; i < n; ++i)
            out += QChar(u'0' + below(10));
        return out;
    }

    QString list_line() {
        // Numbers 8 to 11 fall to the default, so a third of the lines are links on their own and
        // each other kind is one line in twelve.
        switch (below(12)) {
        case 0:
            return QStringLiteral("#EXTM3U");
        case 1:
            return QStringLiteral("#EXTINF:") + text(4) + (chance(70) ? "," + text(6) : "");
        case 2:
            return QStringLiteral("[playlist]");
        case 3:
            return QStringLiteral("NumberOfEntries=") + digits();
        case 4:
            return (chance(50) ? "File" : "fIlE") + digits() + "=" +
                   (chance(70) ? link() : text(6));
        case 5:
            return QStringLiteral("Title") + digits() + "=" + text(6);
        case 6:
            return "#" + text(6);
        case 7:
            return text(10);
        default:
            return (chance(20) ? QString(" \t") : QString()) + link();
        }
    }

    QByteArray list_bytes() {
        QString text_body;
        const int lines = below(40);
        static const char* const kBreaks[] = {"\n", "\r\n", "\r", "\n\n", "\r\r\n"};
        for (int i = 0; i < lines; ++i)
            text_body += list_line() + QString::fromUtf8(pick(kBreaks));
        // The conversion replaces lone surrogates, so the bytes are valid UTF-8 at this point.
        // Invalid sequences come from the mutation and raw steps below.
        QByteArray bytes = text_body.toUtf8();
        if (chance(15)) bytes.prepend("\xEF\xBB\xBF");
        // Runs after the byte-order mark is added, so the mark itself can be damaged. The raw
        // bytes on the next step replace the whole list, whatever was built before.
        if (chance(25)) bytes = mutate(bytes);
        if (chance(5)) bytes = raw_bytes(200);
        return bytes;
    }

    QByteArray mutate(QByteArray bytes) {
        const int edits = 1 + below(8);
        // The loop ends early once the bytes are empty, because a truncation at 0 or a removal can
        // leave no position to edit. The array came in by value, so the caller's copy is
        // unchanged.
        for (int i = 0; i < edits && !bytes.isEmpty(); ++i) {
            const int at = below(int(bytes.size()));
            switch (below(4)) {
            case 0:
                bytes[at] = char(below(256));
                break;
            case 1:
                bytes.remove(at, 1 + below(4));
                break;
            case 2:
                bytes.insert(at, raw_bytes(6));
                break;
            default:
                bytes.truncate(at);
                break;
            }
        }
        return bytes;
    }

    QByteArray raw_bytes(int max_len) {
        QByteArray out;
        const int n = below(max_len + 1);
        for (int i = 0; i < n; ++i)
            out += char(below(256));
        return out;
    }

    // At depth 0 just the five plain kinds can be drawn. Maps and arrays pass on a depth one
    // lower, and entry() hands its depth back unchanged, so the recursion ends because this method
    // lowers it.
    ordered_json value(int depth) {
        switch (below(depth > 0 ? 8 : 5)) {
        case 0:
            return nullptr;
        case 1:
            return below(1000) - 500;
        case 2:
            return chance(50);
        case 3:
            // toStdString gives valid UTF-8 even when the text held a lone surrogate. The JSON
            // library's dump() throws on invalid UTF-8, which would fail the test before the
            // parser under test is reached.
            return link().toStdString();
        case 4:
            return text(6).toStdString();
        case 5:
            return entry(depth - 1);
        default: {
            ordered_json list = ordered_json::array();
            const int n = below(6);
            for (int i = 0; i < n; ++i)
                list.push_back(value(depth - 1));
            return list;
        }
        }
    }

    ordered_json entry(int depth) {
        static const char* const kKeys[] = {"id",          "title",   "url",
                                            "webpage_url", "entries", "_type"};
        ordered_json map = ordered_json::object();
        const int n = below(6);
        for (int i = 0; i < n; ++i)
            map[pick(kKeys)] = value(depth);
        return map;
    }

    ordered_json listing() {
        ordered_json doc = entry(2);
        if (chance(70)) {
            ordered_json list = ordered_json::array();
            // About one list in 33 has 520 to 559 items, more than the 500 a listing may keep, so
            // the upper limit is exercised as well. The finished array replaces any "entries"
            // value that entry() drew.
            const int n = chance(3) ? 520 + below(40) : below(12);
            for (int i = 0; i < n; ++i)
                list.push_back(chance(80) ? entry(1) : value(1));
            doc["entries"] = list;
        }
        return doc;
    }

private:
    QRandomGenerator _rng;
};

// Without the variable, or with text that is not an unsigned number, a fixed seed is used, so
// ordinary runs repeat the same cases. A given 0 is accepted as a seed.
quint32 seed() {
    bool ok = false;
    const quint32 given = qEnvironmentVariable("MORVELIN_FUZZ_SEED").toUInt(&ok);
    return ok ? given : 20240611u;
}

} // namespace

// Each slot starts its own generator, so running one slot alone with a seed gives the same cases
// as running them all.
class TestImportFuzz : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lists_give_only_well_formed_links() {
        Gen gen(seed());
        QElapsedTimer spent;
        spent.start();
        for (int i = 0; i < kCases && spent.elapsed() < kBudgetMs; ++i) {
            const QByteArray bytes = gen.list_bytes();
            const QString base = gen.chance(20) ? QString() : gen.text(3);
            const std::vector<ListEntry> entries =
                _parse_m3u_or_link_list(decode_list_text(bytes), base);
            for (const ListEntry& e : entries) {
                // The message names the seed and the case number, which is what a replay needs:
                // the generator must pass through the earlier cases to arrive at this one.
                QVERIFY2(test::is_clean_web_link(e.url),
                         qPrintable(QString("seed %1 case %2: %3").arg(seed()).arg(i).arg(e.url)));
                QVERIFY2(!e.title.isEmpty(),
                         qPrintable(QString("seed %1 case %2").arg(seed()).arg(i)));
                // QVERIFY leaves the slot when it fails, so this check keeps the next line from
                // using a null song.
                QVERIFY(remote_list_song(e, base));
                QVERIFY(test::is_clean_web_link(remote_list_song(e, base)->path));
            }
        }
    }

    void listings_give_only_well_formed_links() {
        // Mixing the seed with a constant gives this slot a different sequence from the first one,
        // while one variable still controls both.
        Gen gen(seed() ^ 0x5bd1e995u);
        QElapsedTimer spent;
        spent.start();
        for (int i = 0; i < kCases && spent.elapsed() < kBudgetMs; ++i) {
            YtDlp::Result run;
            run.started = !gen.chance(3);
            run.timed_out = gen.chance(3);
            // below(3) can give 0 as well, so about 73 percent of the runs end with exit code 0
            // and the rest are split between 1 and 2.
            run.exit_code = gen.chance(60) ? 0 : gen.below(3);
            QByteArray out = QByteArray::fromStdString(gen.listing().dump());
            if (gen.chance(30)) out = gen.mutate(out);
            run.out = gen.chance(5) ? QByteArray() : out;
            run.err = gen.chance(50) ? gen.text(5).toUtf8() : QByteArray();
            const YtListing listing = parse_yt_listing(run);
            const QString where = QString("seed %1 case %2").arg(seed()).arg(i);
            // Success and an error text exclude each other: a good listing has no error, and a
            // failed one must say why.
            QVERIFY2(listing.ok == listing.error.isEmpty(), qPrintable(where));
            QVERIFY2(int(listing.entries.size()) <= kYtListMaxEntries, qPrintable(where));
            if (!listing.ok) QVERIFY2(listing.entries.empty(), qPrintable(where));
            for (const ListEntry& e : listing.entries) {
                QVERIFY2(test::is_clean_web_link(e.url), qPrintable(where + ": " + e.url));
                QVERIFY2(!e.id.isEmpty() && !e.title.isEmpty(), qPrintable(where));
            }
        }
    }

    void pasted_links_route_without_failing() {
        Gen gen(seed() ^ 0x9e3779b9u);
        static const QRegularExpression id_form(QStringLiteral("^[A-Za-z0-9_-]*$"));
        QElapsedTimer spent;
        spent.start();
        for (int i = 0; i < kCases && spent.elapsed() < kBudgetMs; ++i) {
            const QString link = gen.chance(70) ? gen.link() : gen.text(12);
            const QString where = QString("seed %1 case %2: %3").arg(seed()).arg(i).arg(link);
            // These three results are ignored on purpose; the calls have to return for any text,
            // and a crash or an uncaught exception is the failure.
            url_import_route(link, gen.text(2));
            _is_youtube_list_or_channel(link);
            _normalize_pastebin_raw_url(link);
            const QString id = video_site_link_id(link);
            QVERIFY2(id_form.match(id).hasMatch(), qPrintable(where));
            // An empty id is a valid answer for a link without one. A watch link is checked just
            // when there is an id to build it from.
            if (!id.isEmpty())
                QVERIFY2(test::is_clean_web_link(video_site_watch_link(id)), qPrintable(where));
            const SingleItemImport item = single_item_import(link, gen.text(2));
            // Even pasted junk must give a song and a status text, since this step has no way to
            // report a refusal.
            QVERIFY2(item.song && !item.status.isEmpty(), qPrintable(where));
        }
    }
};

MORVELIN_TEST_MAIN_CORE(TestImportFuzz)
#include "tst_import_fuzz.moc"
