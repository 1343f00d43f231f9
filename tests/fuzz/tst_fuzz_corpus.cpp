// ctest-labels: unit
// Replays the checked-in fuzz corpus (tests/fuzz/corpus/<target>/) through every fuzz target,
// so the plain suite catches a parser that crashes or breaks its rules on deep nesting,
// huge counts, invalid UTF-8 or control characters without a libFuzzer build.

#include "fuzz/fuzz_targets.h"
#include "support/test_env.h"

#include <QDir>
#include <QTemporaryFile>
#include <QtTest/QtTest>
#include <unistd.h>

using namespace morvelin;

class FuzzCorpusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void corpus_passes_every_target_data() {
        QTest::addColumn<int>("target");
        for (size_t i = 0; i < fuzz::all_targets().size(); ++i)
            QTest::newRow(fuzz::all_targets()[i].name) << int(i);
    }
    void corpus_passes_every_target() {
        QFETCH(int, target);
        const fuzz::NamedTarget& named = fuzz::all_targets()[size_t(target)];
        const QDir dir(QStringLiteral(MORVELIN_SOURCE_DIR "/tests/fuzz/corpus/") +
                       QString::fromLatin1(named.name));
        const QFileInfoList inputs = dir.entryInfoList(QDir::Files, QDir::Name);
        QVERIFY2(!inputs.isEmpty(), qPrintable(dir.path()));
        // The store logs every damaged file it reads; that goes nowhere here.
        std::fflush(stdout);
        const int saved = ::dup(1);
        QTemporaryFile sink;
        QVERIFY(sink.open());
        ::dup2(sink.handle(), 1);
        for (const QFileInfo& input : inputs) {
            QFile file(input.filePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            named.run(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
        }
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
    }
};

MORVELIN_TEST_MAIN_CORE(FuzzCorpusTest)
#include "tst_fuzz_corpus.moc"
