// ctest-labels: gui
#include "console/mixer_widget.h"
#include "console/window_services.h"
#include "core/discovery.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QVBoxLayout>
#include <stdexcept>

using namespace morvelin;

namespace {

// A window that offers the audio-filter relay, with the mixer nested inside it.
class RelayWindow : public QWidget, public AudioFilterRelay {
public:
    // The extra widget puts the mixer two parent steps below the relay, so a search that asked
    // just the direct parent would miss it.
    RelayWindow() {
        auto* inner = new QWidget(this);
        auto* layout = new QVBoxLayout(inner);
        mixer = new MixerWidget(inner);
        layout->addWidget(mixer);
    }
    void _on_audio_filter_changed(int state) override {
        // Recorded before the throw, so a test can still see that a failing relay was called, and
        // with which state.
        applied << state;
        if (fail) throw std::runtime_error("filter graph rejected");
    }
    MixerWidget* mixer = nullptr;
    QList<int> applied;
    bool fail = false;
};

// The mixer with the file dialog and the warning box replaced by answers given in advance.
class ScriptedMixer : public MixerWidget {
public:
    // An empty string plays the part of a dialog closed without a choice.
    QString answer;
    int warnings = 0;

protected:
    QString _ask_background_file() override { return answer; }
    void _warn_unloadable_background() override { ++warnings; }
};

// Gives back the path, or an empty string when saving failed, so a caller can check the set-up
// with isEmpty().
QString write_picture(const QString& path) {
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    return picture.save(path) ? path : QString();
}

} // namespace

// Tests the mixer through its public widgets: a click or a slider move goes in, and the result is
// read from a signal spy, the mixer's fields or the list kept by RelayWindow. ScriptedMixer takes
// the place of the dialogs, which would otherwise block the run. The default background path and
// the current folder are shared by the whole process, so tests that change them put the old values
// back at their end.
class TestMixerWidget : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void builds_the_named_widgets() {
        MixerWidget mixer;
        QCOMPARE(mixer.QGroupBox::title(), QStringLiteral("MIXER"));
        QCOMPARE(mixer.objectName(), QStringLiteral("mixer_box"));
        const QList<std::pair<QWidget*, const char*>> named = {
            {mixer.mirror_frame, "mirror_screen"},
            {mixer.cross, "crossfader"},
            {mixer.btn_background, "bg_btn"},
            {mixer.btn_remove_bg, "no_bg_btn"},
            {mixer.btn_audio_filter, "af_btn_off"}};
        for (const auto& [widget, name] : named) {
            // The null check comes first because the next line uses the pointer. The lookup by
            // name then proves that the widget really sits inside the mixer and is the first match
            // for that name.
            QVERIFY2(widget, name);
            QCOMPARE(widget->objectName(), QLatin1String(name));
            QCOMPARE(mixer.findChild<QWidget*>(QLatin1String(name)), widget);
        }
        QCOMPARE(mixer.cross->minimum(), -100);
        QCOMPARE(mixer.cross->maximum(), 100);
        QCOMPARE(mixer.cross->value(), 0);
        QCOMPARE(mixer.cross->orientation(), Qt::Horizontal);
        QCOMPARE(mixer.mirror_frame->minimumHeight(), MixerWidget::kPreviewMinHeight);
        QCOMPARE(mixer.mirror_frame->maximumHeight(), 210);
        QCOMPARE(mixer.video_preview_container->parentWidget(), mixer.mirror_frame);
        QCOMPARE(mixer.get_video_preview_widget(), mixer.video_preview_container);
        QVERIFY(mixer.video_preview_container->layout());
        QCOMPARE(mixer.track_info->text(), QStringLiteral("Sin senal"));
        // Masked because the alignment value may carry a vertical flag as well.
        QCOMPARE(mixer.track_info->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        QCOMPARE(mixer.btn_background->text(), QStringLiteral("Back Ground"));
        QCOMPARE(mixer.btn_remove_bg->text(), QStringLiteral("No BG"));
        QCOMPARE(mixer.btn_audio_filter->text(), QStringLiteral("AF: OFF"));
        QCOMPARE(mixer.btn_background->toolTip(),
                 QStringLiteral("Cargar imagen de fondo para MP3"));
        QCOMPARE(mixer.btn_remove_bg->toolTip(),
                 QStringLiteral("Restore default background (imagen.gif)"));
        QCOMPARE(mixer.btn_audio_filter->toolTip(),
                 QStringLiteral("Audio Filter: OFF (gris) | MED (naranja) | HI (verde)"));
        QCOMPARE(mixer.audio_filter_state, AudioFilterState::Off);
        QCOMPARE(mixer.pending_audio_filter_state, AudioFilterState::Off);
        bool crossfader_title = false;
        // This label is searched for by its text, and the result is gathered with |= so that a
        // later label with other words cannot undo a match.
        for (QLabel* label : mixer.findChildren<QLabel*>())
            crossfader_title |= label->text() == QLatin1String("CROSSFADER");
        QVERIFY(crossfader_title);
    }

    void preview_surface_is_a_native_window_of_its_own() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* mixer = new MixerWidget(&window);
        layout->addWidget(mixer);
        window.resize(400, 400);
        window.show();
        // The window system handle and the final height are settled once the window is on screen,
        // so the checks wait for that.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QFrame* surface = mixer->get_video_preview_widget();
        QVERIFY(surface->testAttribute(Qt::WA_NativeWindow));
        // internalWinId() reports the handle without making one. Calling winId() here would create
        // it and so hide a surface that had none.
        QVERIFY(surface->internalWinId() != 0);
        // Qt normally makes the ancestors of a native widget native too; the frame around the
        // surface must stay an ordinary widget.
        QVERIFY(!mixer->mirror_frame->testAttribute(Qt::WA_NativeWindow));
        QVERIFY(surface->height() > 100);
    }

    void crossfader_moves_are_signalled_unless_blocked() {
        MixerWidget mixer;
        QSignalSpy moved(&mixer, &MixerWidget::crossfader_moved);
        mixer.cross->setValue(40);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.at(0).at(0).toInt(), 40);
        // End takes the slider from 40 to its maximum of 100 in one step, so the keyboard adds
        // exactly one signal.
        QTest::keyClick(mixer.cross, Qt::Key_End);
        QCOMPARE(moved.count(), 2);
        QCOMPARE(moved.at(1).at(0).toInt(), 100);
        {
            // Blocking the slider is enough to silence the mixer's signal, while the value itself
            // still moves. Code can thus place the fader without starting a crossfade.
            const QSignalBlocker blocker(mixer.cross);
            mixer.cross->setValue(-30);
        }
        QCOMPARE(moved.count(), 2);
        QCOMPARE(mixer.cross->value(), -30);
    }

    void audio_filter_cycles_and_applies_live() {
        RelayWindow window;
        MixerWidget* mixer = window.mixer;
        const QStringList names = {"af_btn_med", "af_btn_hi", "af_btn_off"};
        const QStringList texts = {"AF: MED", "AF: HI", "AF: OFF"};
        for (int i = 0; i < 3; ++i) {
            // A style sheet planted before each click must be gone after it, so that no leftover
            // style on the button hides the look tied to its object name.
            mixer->btn_audio_filter->setStyleSheet(QStringLiteral("color: red;"));
            QTest::mouseClick(mixer->btn_audio_filter, Qt::LeftButton);
            QCOMPARE(mixer->btn_audio_filter->objectName(), names.at(i));
            QCOMPARE(mixer->btn_audio_filter->text(), texts.at(i));
            QCOMPARE(mixer->btn_audio_filter->styleSheet(), QString());
        }
        // Three clicks go OFF, MED, HI, OFF, and each one reaches the relay at once, as 1, 2 and
        // 0.
        QCOMPARE(window.applied, (QList<int>{1, 2, 0}));
        // Back at OFF, the state last handed out: the next load gets nothing.
        QVERIFY(!mixer->get_pending_audio_filter());
    }

    void one_click_is_handed_to_the_next_load_only() {
        RelayWindow window;
        QTest::mouseClick(window.mixer->btn_audio_filter, Qt::LeftButton);
        QCOMPARE(window.applied, QList<int>{1});
        // Asking for the pending state also changes the mixer: the first call returns MED and
        // notes it as handed out. The second call finds pending and handed-out equal and returns
        // nothing, so the order of these three lines matters.
        QCOMPARE(window.mixer->get_pending_audio_filter(), AudioFilterState::Med);
        QCOMPARE(window.mixer->audio_filter_state, AudioFilterState::Med);
        QVERIFY(!window.mixer->get_pending_audio_filter());
    }

    void audio_filter_without_a_relay_or_with_a_failing_one() {
        MixerWidget alone;
        // This mixer has no parent at all, so the search for a relay finds none. The click must
        // still advance the state and the label.
        QTest::mouseClick(alone.btn_audio_filter, Qt::LeftButton);
        QCOMPARE(alone.pending_audio_filter_state, AudioFilterState::Med);
        QCOMPARE(alone.btn_audio_filter->text(), QStringLiteral("AF: MED"));

        RelayWindow window;
        // The relay now throws on each call. The error must not leave the click handler, and the
        // button must still move on: two clicks reach HI, and the next load is given HI, the
        // latest state, with MED skipped.
        window.fail = true;
        QTest::mouseClick(window.mixer->btn_audio_filter, Qt::LeftButton);
        QTest::mouseClick(window.mixer->btn_audio_filter, Qt::LeftButton);
        QCOMPARE(window.applied, (QList<int>{1, 2}));
        QCOMPARE(window.mixer->btn_audio_filter->objectName(), QStringLiteral("af_btn_hi"));
        QCOMPARE(window.mixer->get_pending_audio_filter(), AudioFilterState::Hi);
    }

    void service_walk_is_bounded() {
        RelayWindow window;
        QObject* deepest = window.mixer;
        // The chain is 25 plain objects below the mixer, then the inner widget and the window,
        // which makes 27 parent steps from the deepest object to the relay. A limit of 20 stops
        // short of it and a limit of 30 gets there.
        for (int i = 0; i < 25; ++i)
            deepest = new QObject(deepest);
        QVERIFY(!find_window_service<AudioFilterRelay>(deepest, 20));
        QCOMPARE(find_window_service<AudioFilterRelay>(deepest, 30),
                 static_cast<AudioFilterRelay*>(&window));
        // Here the search begins at the relay itself, so the starting object has to be examined
        // before its parents.
        QCOMPARE(find_window_service<AudioFilterRelay>(window.mixer->window(), 20),
                 static_cast<AudioFilterRelay*>(&window));
        // Null is a valid start and simply finds nothing.
        QVERIFY(!find_window_service<AudioFilterRelay>(nullptr));
    }

    void video_mode_line() {
        MixerWidget mixer;
        // The tags count as ordinary characters. The cut at 25 leaves "<b>Forty characters of a ",
        // with the opening tag still visible in the line.
        const QString title = QStringLiteral("<b>Forty characters of a video tit</b>!!");
        QCOMPARE(title.size(), 40);
        mixer.set_video_mode(true, title);
        QCOMPARE(mixer.track_info->text(), QStringLiteral("VIDEO: ") + title.left(25));
        // A QLabel left on its default setting may take a title with tags for rich text; plain
        // text shows it letter for letter.
        QCOMPARE(mixer.track_info->textFormat(), Qt::PlainText);
        QVERIFY(mixer.track_info->styleSheet().contains(QStringLiteral("#00ff88")));
        // Called without arguments it switches back to the audio line, in its other colour.
        mixer.set_video_mode();
        QCOMPARE(mixer.track_info->text(), QStringLiteral("Audio - Static background"));
        QVERIFY(mixer.track_info->styleSheet().contains(QStringLiteral("#00d4ff")));
    }

    void set_background_takes_existing_files_only() {
        const QString dir = test::env().make_dir(QStringLiteral("set_bg"));
        const QString picture = write_picture(QDir(dir).filePath(QStringLiteral("bg.png")));
        QVERIFY(!picture.isEmpty());
        MixerWidget mixer;
        QSignalSpy changed(&mixer, &MixerWidget::background_changed);
        mixer.set_background(picture);
        QCOMPARE(mixer.background_image, picture);
        // A missing file and an empty path both leave the earlier picture in place.
        mixer.set_background(QDir(dir).filePath(QStringLiteral("missing.png")));
        mixer.set_background(QString());
        QCOMPARE(mixer.background_image, picture);
        // Setting a background from code is silent, even when it is accepted. The signal belongs
        // to the buttons, as the tests further down show.
        QCOMPARE(changed.count(), 0);
    }

    void constructor_records_the_default_background() {
        const QString dir = test::env().make_dir(QStringLiteral("ctor_bg"));
        const QString picture = write_picture(QDir(dir).filePath(QStringLiteral("imagen.png")));
        // The default is read while a mixer is being built, so the test changes it first and then
        // makes a new mixer for each case. The old value is kept for the end.
        const QString saved = tools().DEFAULT_BACKGROUND_IMAGE;
        tools().DEFAULT_BACKGROUND_IMAGE = picture;
        {
            MixerWidget mixer;
            QCOMPARE(mixer.background_image, picture);
        }
        tools().DEFAULT_BACKGROUND_IMAGE = QDir(dir).filePath(QStringLiteral("gone.gif"));
        {
            MixerWidget mixer;
            // A default that names a missing file is recorded as no background, not as a dead
            // path.
            QCOMPARE(mixer.background_image, QString());
        }
        tools().DEFAULT_BACKGROUND_IMAGE = saved;
    }

    void back_ground_button_data() {
        QTest::addColumn<QString>("answer"); // "@name": a file of the test folder
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("warnings");
        QTest::newRow("a picture") << "@pic.png" << true << 0;
        // The file exists and is named like a picture but holds text, so neither the name nor its
        // presence is enough. It costs one warning, whereas an empty choice costs none.
        QTest::newRow("not a picture") << "@fake.png" << false << 1;
        QTest::newRow("nothing chosen") << "" << false << 0;
    }
    void back_ground_button() {
        QFETCH(QString, answer);
        QFETCH(bool, taken);
        QFETCH(int, warnings);
        const QString dir = test::env().make_dir(QStringLiteral("choose_bg"));
        QVERIFY(!write_picture(QDir(dir).filePath(QStringLiteral("pic.png"))).isEmpty());
        QVERIFY(test::write_text(QDir(dir).filePath(QStringLiteral("fake.png")), "text"));
        const QString previous = write_picture(QDir(dir).filePath(QStringLiteral("old.png")));
        // Puts the folder in front of the name: "@pic.png" becomes the full path of pic.png. The
        // empty answer has no "@" and stays empty.
        answer.replace(QLatin1Char('@'), dir + QLatin1Char('/'));

        ScriptedMixer mixer;
        // Gives the refused cases a picture to keep; without it, "unchanged" and "cleared" would
        // look the same.
        mixer.set_background(previous);
        mixer.answer = answer;
        QSignalSpy changed(&mixer, &MixerWidget::background_changed);
        QTest::mouseClick(mixer.btn_background, Qt::LeftButton);
        QCOMPARE(mixer.warnings, warnings);
        if (taken) {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(changed.at(0).at(0).toString(), answer);
            QCOMPARE(mixer.background_image, answer);
        } else {
            QCOMPARE(changed.count(), 0);
            QCOMPARE(mixer.background_image, previous);
        }
    }

    void no_bg_restores_the_default_picture() {
        // The button looks in the current folder, which belongs to the whole process, so the old
        // one is remembered before the test moves it.
        const QString saved_cwd = QDir::currentPath();
        const QString saved_default = tools().DEFAULT_BACKGROUND_IMAGE;
        const QString with_picture = test::env().make_dir(QStringLiteral("cwd_with_bg"));
        QVERIFY(QFile::copy(test::source_dir() + QStringLiteral("/resources/imagen.gif"),
                            QDir(with_picture).filePath(QStringLiteral("imagen.gif"))));
        const QString empty = test::env().make_dir(QStringLiteral("cwd_without_bg"));

        MixerWidget mixer;
        QSignalSpy changed(&mixer, &MixerWidget::background_changed);
        QVERIFY(QDir::setCurrent(with_picture));
        QTest::mouseClick(mixer.btn_remove_bg, Qt::LeftButton);
        QCOMPARE(changed.count(), 1);
        // The test does not fix how the path is written. It takes the one sent with the signal,
        // checks the file behind it, and then wants that same string in the mixer and in the
        // shared default.
        const QString restored = changed.at(0).at(0).toString();
        QVERIFY(QFileInfo(restored).isFile());
        QCOMPARE(QFileInfo(restored).fileName(), QStringLiteral("imagen.gif"));
        QCOMPARE(mixer.background_image, restored);
        QCOMPARE(tools().DEFAULT_BACKGROUND_IMAGE, restored);

        // With no default picture anywhere the screens are told with an empty path.
        const bool beside_program =
            QFileInfo::exists(QCoreApplication::applicationDirPath() + "/imagen.gif");
        QVERIFY(QDir::setCurrent(empty));
        QTest::mouseClick(mixer.btn_remove_bg, Qt::LeftButton);
        QCOMPARE(changed.count(), 2);
        // A copy of the picture next to the test program may be found even from the empty folder.
        // The empty path is therefore expected only without such a copy, while the second signal
        // is expected either way.
        if (!beside_program) {
            QCOMPARE(changed.at(1).at(0).toString(), QString());
            QCOMPARE(tools().DEFAULT_BACKGROUND_IMAGE, QString());
            QCOMPARE(mixer.background_image, QString());
        }
        QVERIFY(QDir::setCurrent(saved_cwd));
        tools().DEFAULT_BACKGROUND_IMAGE = saved_default;
    }
};

MORVELIN_TEST_MAIN(TestMixerWidget)
#include "tst_mixer_widget.moc"
