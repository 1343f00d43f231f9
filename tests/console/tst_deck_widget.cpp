// ctest-labels: gui
#include "console/deck_widget.h"
#include "console/mini_waveform.h"
#include "core/clock.h"
#include "support/test_env.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <limits>

using namespace morvelin;

namespace {

// Checks the deck panel and its seek strip inside the test process, without any player behind
// them. The tests drive the widgets through their methods, public fields and synthetic mouse and
// drag events, then read back signals, label texts, style sheets and single pixels. What the deck
// does by itself comes from its 50 ms timer, so checks on the disc wait for the event loop, while
// events sent directly have been handled when the call returns. The repaint limit of the strip is
// measured against a clock the test moves by hand.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Images can be compared pixel by pixel with ==, which QPixmap does not offer.
QImage label_image(const QLabel* label) {
    return label->pixmap().toImage();
}

// Delivers the event straight to the widget, so the handler has run on return and x may lie
// outside the widget, as in the release at w + 50 below.
void send_mouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, int x) {
    const QPointF local(x, target->height() / 2);
    // Qt reports the buttons still held after the event: a press includes its own button, a
    // release no longer does.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, local, target->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A seek strip 100 px wide (one bar every 10 px), painted off screen.
std::unique_ptr<MiniWaveform> strip_100() {
    auto strip = std::make_unique<MiniWaveform>();
    strip->resize(100, 30);
    return strip;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the same name plus "_data" supplies
// its rows. The widgets are made anew in each test, so no deck state passes from one to the next.
class TestDeckWidget : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void builds_the_named_widgets() {
        DeckWidget deck(2);
        // The deck has a label member called title that hides QGroupBox::title(), so the base
        // class is named here.
        QCOMPARE(deck.QGroupBox::title(), QStringLiteral("DECK 2"));
        QCOMPARE(deck.deck_num, 2);
        QCOMPARE(deck.objectName(), QStringLiteral("deck_box"));
        QVERIFY(deck.acceptDrops());
        QCOMPARE(deck.minimumWidth(), 350);
        QCOMPARE(deck.maximumWidth(), 450);

        // Pairs each public pointer with the object name that style sheets and findChild use;
        // renaming a widget breaks this list.
        const QList<std::pair<QWidget*, const char*>> named = {
            {deck.title, "deck_title"},  {deck.artist, "deck_artist"}, {deck.bpm, "bpm_display"},
            {deck.key, "key_display"},   {deck.time, "time_big"},      {deck.btn_rew, "rew_btn"},
            {deck.btn_stop, "stop_btn"}, {deck.btn_cue, "cue_btn"},    {deck.btn_play, "play_btn"},
            {deck.btn_forw, "forw_btn"}};
        for (const auto& [widget, name] : named) {
            // The pointer is checked before it is used, and the name is the failure message, since
            // the loop would not tell which widget was missing.
            QVERIFY2(widget, name);
            QCOMPARE(widget->objectName(), QLatin1String(name));
            // Finding the same pointer by name shows that the widget is inside the deck and that
            // no other widget is found first under that name.
            QCOMPARE(deck.findChild<QWidget*>(QLatin1String(name)), widget);
        }

        QCOMPARE(deck.title->text(), QStringLiteral("NO TRACK"));
        QCOMPARE(deck.artist->text(), QString());
        QCOMPARE(deck.bpm->text(), QStringLiteral("---"));
        QCOMPARE(deck.key->text(), QStringLiteral("---"));
        QCOMPARE(deck.time->text(), QStringLiteral("00:00"));
        QCOMPARE(deck.remain->text(), QStringLiteral("-00:00"));
        QCOMPARE(deck.pitch_val->text(), QStringLiteral("0.00%"));
        QCOMPARE(deck.title->maximumWidth(), 200);
        QCOMPARE(deck.artist->maximumWidth(), 200);
        QCOMPARE(deck.bpm->minimumWidth(), 36);
        QCOMPARE(deck.key->minimumWidth(), 36);
        // Tested as a flag, because an alignment can carry a vertical part as well.
        QVERIFY(deck.time->alignment() & Qt::AlignRight);

        QCOMPARE(deck.btn_rew->text(), QStringLiteral("REW"));
        QCOMPARE(deck.btn_stop->text(), QStringLiteral("STOP"));
        QCOMPARE(deck.btn_cue->text(), QStringLiteral("CUE"));
        QCOMPARE(deck.btn_play->text(), QStringLiteral("PLAY"));
        QCOMPARE(deck.btn_forw->text(), QStringLiteral("FORW"));
        QVERIFY(deck.btn_cue->isCheckable());
        QVERIFY(deck.btn_play->isCheckable());
        QVERIFY(!deck.btn_stop->isCheckable());
        QCOMPARE(deck.btn_rew->toolTip(), QStringLiteral("Rewind 5 seconds"));
        QCOMPARE(deck.btn_stop->toolTip(), QStringLiteral("Stop and return to start (0:00)"));
        QCOMPARE(deck.btn_cue->toolTip(),
                 QStringLiteral("Set cue point at current position. While ON, PLAY always starts "
                                "from cue."));
        QCOMPARE(deck.btn_forw->toolTip(), QStringLiteral("Forward 5 seconds"));

        QCOMPARE(deck.pitch_slider->minimum(), -100);
        QCOMPARE(deck.pitch_slider->maximum(), 100);
        QCOMPARE(deck.pitch_slider->value(), 0);
        QCOMPARE(deck.pitch_slider->orientation(), Qt::Horizontal);
        QCOMPARE(deck.pitch_val->minimumWidth(), 40);

        QCOMPARE(deck.vinyl_label->size(), QSize(120, 120));
        QCOMPARE(deck.vinyl_holder->minimumSize(), QSize(120, 120));
        QCOMPARE(deck.vinyl_holder->maximumSize(), QSize(120, 120));
        QCOMPARE(deck.vinyl_label->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(deck.wave->minimumHeight(), 24);
        QCOMPARE(deck.wave->maximumHeight(), 30);
        QCOMPARE(deck.wave->cursor().shape(), Qt::PointingHandCursor);
        // Tracking is off at rest; the drag test below sees it go on with the press and off with
        // the release.
        QVERIFY(!deck.wave->hasMouseTracking());
        // The timer runs from construction, even with no song, so a deck is never without ticks in
        // these tests.
        QCOMPARE(deck.vinyl_timer->interval(), 50);
        QVERIFY(deck.vinyl_timer->isActive());
        QVERIFY(!deck.current_song);
        // No tempo has been given yet, which differs from the 0.0 that show_empty() leaves behind.
        QVERIFY(!deck._base_bpm);
    }

    void buttons_emit_their_signals() {
        DeckWidget deck(1);
        QSignalSpy play(&deck, &DeckWidget::play_pressed);
        QSignalSpy cue(&deck, &DeckWidget::cue_pressed);
        QSignalSpy stop(&deck, &DeckWidget::stop_pressed);
        QSignalSpy rew(&deck, &DeckWidget::rew_pressed);
        QSignalSpy forw(&deck, &DeckWidget::forw_pressed);
        // Records the button's state at the moment of the signal: a checkable button changes its
        // state before it reports the click, so a receiver can read the new state from it.
        bool play_checked_when_signalled = false;
        connect(&deck, &DeckWidget::play_pressed, this,
                [&] { play_checked_when_signalled = deck.btn_play->isChecked(); });

        QTest::mouseClick(deck.btn_play, Qt::LeftButton);
        QCOMPARE(play.count(), 1);
        QVERIFY(play_checked_when_signalled);
        QTest::mouseClick(deck.btn_cue, Qt::LeftButton);
        QCOMPARE(cue.count(), 1);
        QVERIFY(deck.btn_cue->isChecked());
        QTest::mouseClick(deck.btn_stop, Qt::LeftButton);
        QTest::mouseClick(deck.btn_rew, Qt::LeftButton);
        QTest::mouseClick(deck.btn_forw, Qt::LeftButton);
        QTest::mouseClick(deck.btn_forw, Qt::LeftButton);
        QCOMPARE(stop.count(), 1);
        QCOMPARE(rew.count(), 1);
        QCOMPARE(forw.count(), 2);
        // Counted again after the other buttons were clicked, to show that none of them also
        // triggers PLAY or CUE.
        QCOMPARE(play.count(), 1);
        QCOMPARE(cue.count(), 1);
    }

    // A right press must stay silent, and a left press with its release must count once, not
    // twice. The signal carries the deck number so that a receiver serving two decks can tell them
    // apart.
    void disc_press_emits_the_deck_number() {
        DeckWidget deck(2);
        QSignalSpy clicked(&deck, &DeckWidget::vinyl_clicked);
        QTest::mousePress(deck.vinyl_label, Qt::RightButton);
        QTest::mouseRelease(deck.vinyl_label, Qt::RightButton);
        QCOMPARE(clicked.count(), 0);
        QTest::mousePress(deck.vinyl_label, Qt::LeftButton);
        QTest::mouseRelease(deck.vinyl_label, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).toInt(), 2);
    }

    void pitch_slider_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<double>("base"); // 0: no tempo
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("bpm");
        // The speed is 1 + value / 200, so 50 gives 1.25 and 120 * 1.25 = 150. The percentage
        // label shows the slider value itself, 50.00%, not the 25% change in speed.
        QTest::newRow("up half with tempo") << 50 << 120.0 << 1.25 << "50.00%"
                                            << "150";
        // The low end halves the speed: 1 - 100 / 200 = 0.5, and 128 becomes 64.
        QTest::newRow("lowest with tempo") << -100 << 128.0 << 0.5 << "-100.00%"
                                           << "64";
        // The speed still changes to 1.15, but there is no base to multiply, so the tempo label
        // stays at its dashes.
        QTest::newRow("no tempo keeps the label") << 30 << 0.0 << 1.15 << "30.00%"
                                                  << "---";
    }
    void pitch_slider() {
        QFETCH(int, value);
        QFETCH(double, base);
        QFETCH(double, speed);
        QFETCH(QString, shown);
        QFETCH(QString, bpm);
        DeckWidget deck(2);
        // A row with 0 leaves the optional unset, as in a new deck, instead of storing a zero
        // tempo.
        if (base > 0) deck._base_bpm = base;
        QSignalSpy changed(&deck, &DeckWidget::pitch_changed);
        // No row uses 0, the value the slider starts with, because setting a slider to its present
        // value reports no change.
        deck.pitch_slider->setValue(value);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 2);
        QCOMPARE(changed.at(0).at(1).toDouble(), speed);
        QCOMPARE(deck.pitch_val->text(), shown);
        QCOMPARE(deck.bpm->text(), bpm);
    }

    void outside_text_is_shown_as_plain_text() {
        DeckWidget deck(1);
        const QString rich = QStringLiteral("<b>Bold</b> & <i>friends</i>");
        // These four labels show text from outside the program. With Qt's automatic format, a
        // title holding tags would be taken for markup, so the format is checked both before and
        // after the text is set.
        for (QLabel* label : {deck.title, deck.artist, deck.bpm, deck.key}) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
            // A writer that forgets set_plain_text still gets plain text.
            label->setText(rich);
            QCOMPARE(label->text(), rich);
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        // Plain text is as wide as the markup itself, rich text would drop the tags.
        deck.artist->setMaximumWidth(QWIDGETSIZE_MAX);
        QVERIFY(deck.artist->sizeHint().width() >=
                deck.artist->fontMetrics().horizontalAdvance(rich));
    }

    void shows_a_song_and_then_empty() {
        DeckWidget deck(2);
        // A time and a playing state are set first, so that the end of the test can tell what
        // show_empty() resets from what it leaves alone.
        deck.time->setText(QStringLiteral("01:02"));
        deck.show_play_state(true);
        auto song = Song::make("Title", "Band", "/music/a.mp3");
        // The shown tempo, 126, and the base tempo, 120.0, differ, which lets the slider check
        // below tell which of them is used.
        deck.show_song(song, DeckSongTexts{"TITLE", "Band", "126", "Am", 120.0});
        QCOMPARE(deck.current_song, song);
        QCOMPARE(deck.title->text(), QStringLiteral("TITLE"));
        QCOMPARE(deck.artist->text(), QStringLiteral("Band"));
        QCOMPARE(deck.bpm->text(), QStringLiteral("126"));
        QCOMPARE(deck.key->text(), QStringLiteral("Am"));
        QCOMPARE(deck._base_bpm.value_or(-1.0), 120.0);
        // The pitch slider works from the base tempo the song brought.
        deck.pitch_slider->setValue(20);
        // 120 * (1 + 20 / 200) = 132; working from the shown 126 would give 138.6.
        QCOMPARE(deck.bpm->text(), QStringLiteral("132"));

        deck.show_empty();
        QVERIFY(!deck.current_song);
        QCOMPARE(deck.title->text(), QStringLiteral("NO TRACK"));
        QCOMPARE(deck.artist->text(), QString());
        QCOMPARE(deck.bpm->text(), QStringLiteral("---"));
        QCOMPARE(deck.key->text(), QStringLiteral("---"));
        // The fallback of -1.0 tells an unset value from a stored 0.0: after show_empty() the
        // optional holds zero.
        QCOMPARE(deck._base_bpm.value_or(-1.0), 0.0);
        QVERIFY(!deck.is_playing && !deck.btn_play->isChecked());
        QCOMPARE(deck.btn_play->text(), QStringLiteral("PLAY"));
        // An empty strip has length 1.0, not 0, so position divided by duration stays defined and
        // gives no progress.
        QCOMPARE(deck.wave->duration, 1.0);
        QCOMPARE(deck.wave->position, 0.0);
        // The time labels wait for the next tick.
        QCOMPARE(deck.time->text(), QStringLiteral("01:02"));
    }

    // Two cases are told apart by _dominican_neon. Without it, the active state is shown by the
    // object name and the panel's own sheet is dropped; with it, both name and sheet stay as they
    // are in either state.
    void control_deck_highlight() {
        DeckWidget deck(2);
        deck.setStyleSheet(QStringLiteral("QGroupBox { color: red; }"));
        deck.set_active(true);
        QCOMPARE(deck.objectName(), QStringLiteral("deck_box_active"));
        QCOMPARE(deck.styleSheet(), QString());
        deck.set_active(false);
        QCOMPARE(deck.objectName(), QStringLiteral("deck_box"));

        const QString own = QStringLiteral("QGroupBox#deck_red { border: 5px solid #ff1a1a; }");
        // The sheet set next selects by #deck_red, so the object name has to stay deck_red or the
        // border would no longer apply.
        deck._dominican_neon = true;
        deck.setStyleSheet(own);
        deck.set_active(true);
        QCOMPARE(deck.objectName(), QStringLiteral("deck_red"));
        deck.set_active(false);
        QCOMPARE(deck.objectName(), QStringLiteral("deck_red"));
        QCOMPARE(deck.styleSheet(), own);

        // The fixed name depends on the deck number: deck 2 is deck_red, deck 1 deck_blue.
        DeckWidget first(1);
        first._dominican_neon = true;
        first.set_active(false);
        QCOMPARE(first.objectName(), QStringLiteral("deck_blue"));
    }

    // The heights are the limits of the seek strip and text_w is the largest width of title and
    // artist. An empty or unknown name falls back to the classic sizes of 40 to 60 px, which are
    // not the 24 to 30 px of a deck that was never given a style.
    void deck_styles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("disc");
        QTest::addColumn<int>("min_h");
        QTest::addColumn<int>("max_h");
        QTest::addColumn<int>("text_w");
        QTest::addColumn<QString>("time_sheet");
        const QString big = QStringLiteral("font-size: 22px; font-weight: bold;");
        // Written in capitals and still known: an unknown name would give 40 to 60 and a width of
        // 200.
        QTest::newRow("GLASS") << "GLASS" << true << 48 << 70 << 220 << "";
        QTest::newRow("prodj") << "prodj" << false << 70 << 100 << 280 << big;
        QTest::newRow("minimal") << "minimal" << false << 56 << 80 << 300 << big;
        QTest::newRow("hybrid") << "hybrid" << true << 60 << 90 << 220 << "";
        QTest::newRow("empty is classic") << "" << true << 40 << 60 << 200 << "";
        QTest::newRow("unknown is classic") << "sunset" << true << 40 << 60 << 200 << "";
    }
    void deck_styles() {
        QFETCH(QString, name);
        QFETCH(bool, disc);
        QFETCH(int, min_h);
        QFETCH(int, max_h);
        QFETCH(int, text_w);
        QFETCH(QString, time_sheet);
        DeckWidget deck(1);
        // This style hides the disc and enlarges the time, so a later style that failed to undo
        // either would be caught.
        deck.apply_deck_style(QStringLiteral("prodj")); // from another style first
        deck.apply_deck_style(name);
        // The deck is never shown here, so isVisible() would be false for every child; isHidden()
        // tells whether the holder itself was hidden.
        QCOMPARE(!deck.vinyl_holder->isHidden(), disc);
        QCOMPARE(deck.wave->minimumHeight(), min_h);
        QCOMPARE(deck.wave->maximumHeight(), max_h);
        QCOMPARE(deck.title->maximumWidth(), text_w);
        QCOMPARE(deck.artist->maximumWidth(), text_w);
        QCOMPARE(deck.time->styleSheet(), time_sheet);
    }

    void default_disc_is_drawn() {
        const QImage disc = DeckWidget::draw_default_vinyl().toImage();
        QCOMPARE(disc.size(), QSize(120, 120));
        QCOMPARE(qAlpha(disc.pixel(0, 0)), 0);                          // corner outside the record
        QCOMPARE(QColor(disc.pixel(8, 60)), QColor(0x1a, 0x1a, 0x1a));  // vinyl
        QCOMPARE(QColor(disc.pixel(60, 40)), QColor(0xff, 0x95, 0x00)); // centre label
        // The exact shape of the letters depends on the font, so one bright pixel anywhere in the
        // middle is enough. The orange of the label has a lightness of 127 and the vinyl 26, so
        // neither can pass for white.
        bool white = false;                                             // the word "Music"
        for (int x = 40; x < 80 && !white; ++x)
            for (int y = 50; y < 70 && !white; ++y)
                white = QColor(disc.pixel(x, y)).lightness() > 240;
        QVERIFY(white);
    }

    // Follows the disc through pause, play, pause, play and the loss of its song. The fields are
    // set directly and the timer has to notice them, which is why most checks wait instead of
    // comparing at once.
    void cover_disc_turns_only_while_playing() {
        const QString dir = test::env().make_dir(QStringLiteral("covers"));
        const QString wide = QDir(dir).filePath(QStringLiteral("wide.png"));
        // Left half red, right half blue, so the colours on the disc tell which part of a wide
        // picture was used.
        QImage picture(240, 120, QImage::Format_RGB32);
        picture.fill(Qt::red);
        for (int x = 120; x < 240; ++x)
            for (int y = 0; y < 120; ++y)
                picture.setPixel(x, y, qRgb(0, 0, 255));
        QVERIFY(picture.save(wide));

        DeckWidget deck(1);
        deck.set_song_cover(wide);
        const QImage cover = deck.vinyl_pixmap.toImage();
        QCOMPARE(cover.size(), QSize(120, 120));
        // A wide picture shows its left part inside the inscribed circle.
        QCOMPARE(QColor(cover.pixel(60, 60)), QColor(Qt::red));
        // A crop from the centre would show source column 170 here, and a picture squeezed to 120
        // px column 220, both blue.
        QCOMPARE(QColor(cover.pixel(110, 60)), QColor(Qt::red));
        QCOMPARE(qAlpha(cover.pixel(2, 2)), 0);

        // Paused with a cover: the default disc, standing still.
        deck.current_song =
            Song::make(QStringLiteral("t"), QStringLiteral("a"), QStringLiteral("/m/t.mp3"));
        QTRY_COMPARE(label_image(deck.vinyl_label), deck.default_vinyl.toImage());
        const int still = deck.vinyl_rotation;
        // Long enough for about three ticks of 50 ms, in which a turning disc would have moved.
        QTest::qWait(160);
        QCOMPARE(deck.vinyl_rotation, still);

        deck.is_playing = true;
        // The angle moves in multiples of 3, so a gain of 6 takes the disc past a single smallest
        // step.
        QTRY_VERIFY(deck.vinyl_rotation >= still + 6);
        QCOMPARE(deck.vinyl_rotation % 3, 0);
        QVERIFY(label_image(deck.vinyl_label) != deck.default_vinyl.toImage());
        // The bounding box of a turned square grows, to about 170 px at 45 degrees, so the result
        // has to be cut back to 120 or the label would show it out of place.
        QCOMPARE(deck.vinyl_label->pixmap().size(), QSize(120, 120));

        deck.is_playing = false;
        QTRY_COMPARE(label_image(deck.vinyl_label), deck.default_vinyl.toImage());
        // Read after the default disc has come back, which proves that a tick has already seen the
        // pause; read earlier, the angle could still change.
        const int stopped_at = deck.vinyl_rotation;
        QTest::qWait(120);
        QCOMPARE(deck.vinyl_rotation, stopped_at);
        deck.is_playing = true;
        QTRY_VERIFY(deck.vinyl_rotation > stopped_at);
        // Play goes on from the angle where it stopped, so the difference is again a multiple of
        // 3.
        QCOMPARE((deck.vinyl_rotation - stopped_at) % 3, 0);

        // Without a song the disc stands still even while marked playing.
        deck.current_song.reset();
        QTRY_COMPARE(label_image(deck.vinyl_label), deck.default_vinyl.toImage());
    }

    void bad_covers_give_the_default_disc_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("none") << "";
        QTest::newRow("missing file") << "/nonexistent/cover.jpg";
        // "@" stands for the test folder, so this names a file that exists but holds plain text,
        // and the bare "@" of the next row becomes the folder itself.
        QTest::newRow("not a picture") << "@broken.png";
        QTest::newRow("a folder") << "@";
    }
    void bad_covers_give_the_default_disc() {
        QFETCH(QString, path);
        const QString dir = test::env().make_dir(QStringLiteral("bad_covers"));
        QVERIFY(test::write_text(QDir(dir).filePath(QStringLiteral("broken.png")), "not png"));
        path.replace(QLatin1Char('@'), dir + QLatin1Char('/'));
        DeckWidget deck(1);
        // The empty row calls the method without an argument, which covers the default value of
        // its parameter.
        if (path.isEmpty())
            deck.set_song_cover();
        else
            deck.set_song_cover(path);
        QCOMPARE(deck.vinyl_pixmap.toImage(), deck.default_vinyl.toImage());
    }

    // A row expects at most one path: the first link that can be used wins, so of a text file, a
    // video and a WAV file the video is handed on and the WAV file is not.
    void drops_data() {
        QTest::addColumn<QStringList>("links"); // "@name": a file of the test folder
        QTest::addColumn<QString>("text");      // empty: the drag carries no text
        QTest::addColumn<QString>("handed_on"); // empty: refused
        QTest::newRow("listed file") << QStringList{"@song.mp3"} << ""
                                     << "@song.mp3";
        QTest::newRow("second of three files listed")
            << QStringList{"@notes.txt", "@clip.mkv", "@a.wav"} << ""
            << "@clip.mkv";
        // The same file is refused as a link but accepted below when its path comes as text: the
        // list of file types applies to links, not to a path given as text.
        QTest::newRow("unlisted file") << QStringList{"@notes.txt"} << ""
                                       << "";
        QTest::newRow("folder") << QStringList{"@folder"} << ""
                                << "";
        QTest::newRow("web link") << QStringList{"https://example.com/watch?v=x"} << ""
                                  << "https://example.com/watch?v=x";
        QTest::newRow("text of an existing path") << QStringList{} << "@notes.txt"
                                                  << "@notes.txt";
    }
    void drops() {
        QFETCH(QStringList, links);
        QFETCH(QString, text);
        QFETCH(QString, handed_on);
        const QString dir = test::env().make_dir(QStringLiteral("deck_drops"));
        for (const char* name : {"song.mp3", "clip.mkv", "a.wav", "notes.txt"})
            QVERIFY(test::write_text(QDir(dir).filePath(QLatin1String(name)), "x"));
        QVERIFY(QDir(dir).mkpath(QStringLiteral("folder")));
        // Used for the input and for the expected value, so both name the same folder.
        const auto local = [&](QString s) { return s.replace(QLatin1Char('@'), dir + "/"); };

        auto* data = new QMimeData;
        QList<QUrl> urls;
        // Web links are kept as written; fromLocalFile() would turn them into file paths.
        for (const QString& link : links)
            urls << (link.startsWith('@') ? QUrl::fromLocalFile(local(link)) : QUrl(link));
        if (!urls.isEmpty()) data->setUrls(urls);
        if (!text.isEmpty()) data->setText(local(text));
        // The events keep a plain pointer and do not own the data. Declared before the deck and
        // the events, the owner is destroyed after them, also when a check ends the test early.
        std::unique_ptr<QMimeData> owner(data);

        DeckWidget deck(1);
        // Puts the deck into its plain state, whose sheet is empty; the drop below has to bring
        // that sheet back.
        deck.set_active(false);
        QSignalSpy dropped(&deck, &DeckWidget::file_dropped);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&deck, &enter);
        // The drag is accepted in all rows, also for the folder and the unlisted file: links or
        // text are enough to enter, and the choice is made on the drop.
        QVERIFY(enter.isAccepted());
        QVERIFY(deck.styleSheet().contains(QStringLiteral("#00ff88")));

        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&deck, &drop);
        // The highlight goes on a refused drop as well, otherwise the deck would stay marked after
        // the drag is over.
        QCOMPARE(deck.styleSheet(), QString());
        if (handed_on.isEmpty()) {
            QCOMPARE(dropped.count(), 0);
            QVERIFY(!drop.isAccepted());
        } else {
            QCOMPARE(dropped.count(), 1);
            QCOMPARE(dropped.at(0).at(0).toString(), local(handed_on));
            QVERIFY(drop.isAccepted());
        }
    }

    void drag_without_links_or_text_is_refused() {
        DeckWidget deck(1);
        QMimeData data;
        // A format that is neither links nor text. The deck refuses it on entry and shows no
        // highlight, so the user sees at once that it cannot be dropped.
        data.setData(QStringLiteral("application/x-colour"), "red");
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&deck, &enter);
        QVERIFY(!enter.isAccepted());
        QCOMPARE(deck.styleSheet(), QString());
    }

    // With _dominican_neon the panel has a sheet of its own, which the highlight replaces for the
    // time of the drag. Leaving must put that sheet back, not the empty one an ordinary deck
    // returns to.
    void drag_leave_gives_back_the_panels_own_sheet() {
        DeckWidget deck(2);
        const QString own = QStringLiteral("QGroupBox#deck_red { border: 5px solid #ff1a1a; }");
        deck._dominican_neon = true;
        deck.setStyleSheet(own);
        deck.set_active(true);
        QMimeData data;
        data.setUrls({QUrl(QStringLiteral("https://example.com/a"))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&deck, &enter);
        // The highlight has to select by the deck's current object name; a rule for deck_box would
        // not match this deck.
        QVERIFY(deck.styleSheet().contains(QStringLiteral("QGroupBox#deck_red {")));
        QVERIFY(deck.styleSheet().contains(QStringLiteral("#00ff88")));
        QDragLeaveEvent leave;
        QApplication::sendEvent(&deck, &leave);
        QCOMPARE(deck.styleSheet(), own);
    }

    // --- the seek strip ---

    void drag_and_release_seeks_exactly_once() {
        DeckWidget deck(1);
        deck.resize(400, 260);
        deck.show();
        // The layout gives the strip its width when the deck is shown, and every expected position
        // below is computed from that width.
        QVERIFY(QTest::qWaitForWindowExposed(&deck));
        MiniWaveform* strip = deck.wave;
        const int w = strip->width();
        QVERIFY(w > 100);
        strip->show_position_now(0.0, 200.0);
        QSignalSpy seeks(strip, &MiniWaveform::seek_requested);

        send_mouse(strip, QEvent::MouseButtonPress, Qt::LeftButton, w / 4);
        QVERIFY(strip->is_dragging());
        QVERIFY(strip->hasMouseTracking());
        // The position is duration * x / width. With a width of 380, x is 95 and the playhead goes
        // to 50 of 200 seconds.
        QVERIFY(qAbs(strip->position - 200.0 * (w / 4) / w) < 1e-9);
        // Each move is followed by a tick update for 5 seconds, as playback would send it; if the
        // strip took it, the playhead would jump away from the mouse.
        for (int x = w / 4; x <= w / 2; x += 7) {
            send_mouse(strip, QEvent::MouseMove, Qt::LeftButton, x);
            strip->set_position(5.0, 200.0); // the deck tick does not move the playhead now
        }
        // The integer divisions give the last x the loop reached. With a width of 380 that is 95 +
        // 7 * 13 = 186, not 190, so about 97.9 seconds.
        QVERIFY(qAbs(strip->position - 200.0 * (w / 4 + 7 * ((w / 2 - w / 4) / 7)) / w) < 1e-9);
        // Moving shows the new place but asks for no seek; the player hears of it once, at the
        // release.
        QCOMPARE(seeks.count(), 0);

        const int release_x = (3 * w) / 4;
        send_mouse(strip, QEvent::MouseButtonRelease, Qt::LeftButton, release_x);
        QCOMPARE(seeks.count(), 1);
        // The signal carries a share of the width, not seconds: 285 of 380 is 0.75, which the
        // strip itself shows as 150 seconds.
        QCOMPARE(seeks.at(0).at(0).toDouble(), double(release_x) / w);
        QVERIFY(!strip->is_dragging());
        QVERIFY(!strip->hasMouseTracking());
        QCOMPARE(strip->position, 200.0 * release_x / w);

        // Released beyond the strip: the ratio is limited to 1.
        send_mouse(strip, QEvent::MouseButtonPress, Qt::LeftButton, 10);
        send_mouse(strip, QEvent::MouseButtonRelease, Qt::LeftButton, w + 50);
        QCOMPARE(seeks.count(), 2);
        QCOMPARE(seeks.at(1).at(0).toDouble(), 1.0);
    }

    void clicks_that_do_not_seek() {
        auto strip = strip_100();
        QSignalSpy seeks(strip.get(), &MiniWaveform::seek_requested);
        send_mouse(strip.get(), QEvent::MouseButtonPress, Qt::RightButton, 40);
        send_mouse(strip.get(), QEvent::MouseButtonRelease, Qt::RightButton, 40);
        QCOMPARE(seeks.count(), 0);
        QVERIFY(!strip->is_dragging());
        // A release without a press before it, as when the button went down elsewhere, finds no
        // drag to finish.
        send_mouse(strip.get(), QEvent::MouseButtonRelease, Qt::LeftButton, 60);
        QCOMPARE(seeks.count(), 0);

        // A double click: press, release, double click, release gives the first seek only.
        send_mouse(strip.get(), QEvent::MouseButtonPress, Qt::LeftButton, 30);
        send_mouse(strip.get(), QEvent::MouseButtonRelease, Qt::LeftButton, 30);
        // Qt sends this event in place of the second press. It starts no drag, so the release
        // after it asks for nothing and a double click does not seek twice.
        send_mouse(strip.get(), QEvent::MouseButtonDblClick, Qt::LeftButton, 30);
        send_mouse(strip.get(), QEvent::MouseButtonRelease, Qt::LeftButton, 30);
        QCOMPARE(seeks.count(), 1);
        QCOMPARE(seeks.at(0).at(0).toDouble(), 0.3);
    }

    // An update repaints when the playhead has moved at least 3 px or when 0.12 s have passed
    // since the last repaint; otherwise it just stores the position. The strip is 100 px wide and
    // the track 100 s long, so one second is one pixel until the resize.
    void tick_updates_are_throttled() {
        ManualClock clock;
        // Set before the strip is made. Time now stands still between calls of advance(), which
        // makes the comparisons of repaint times exact.
        set_clock(&clock);
        auto strip = strip_100();
        strip->show(); // a hidden widget gets its resize events only when shown
        QVERIFY(QTest::qWaitForWindowExposed(strip.get()));
        QCOMPARE(strip->width(), 100);
        // A place far outside the strip, so the next update counts as a large move and repaints
        // whatever the time.
        strip->_last_paint_x = -999;
        strip->set_position(0.0, 100.0);
        QCOMPARE(strip->_last_paint_x, 0);
        const double first = strip->_last_repaint_time;

        clock.advance(0.05);
        strip->set_position(2.0, 100.0); // 2 px: not repainted
        QCOMPARE(strip->position, 2.0);
        QCOMPARE(strip->_last_paint_x, 0);
        QCOMPARE(strip->_last_repaint_time, first);
        // The distance is measured from the last painted place, 0, and not from the last position,
        // 2; otherwise slow playback would never add up to 3 px.
        strip->set_position(3.0, 100.0); // 3 px: repainted
        QCOMPARE(strip->_last_paint_x, 3);
        QCOMPARE(strip->_last_repaint_time, first + 0.05);

        clock.advance(0.11);
        strip->set_position(3.0, 100.0);
        // 0.11 s after the repaint at 0.05 and without a move, nothing is painted yet.
        QCOMPARE(strip->_last_repaint_time, first + 0.05);
        clock.advance(0.01);
        strip->set_position(3.0, 100.0); // did not move, but 0.12 s passed
        // The clock reached 0.17 in three additions, so the comparison allows for rounding.
        QVERIFY(qAbs(strip->_last_repaint_time - (first + 0.17)) < 1e-9);

        // A resize forgets the last place, so the next update repaints.
        strip->resize(200, 30);
        QCOMPARE(strip->_last_paint_x, -999);
        strip->set_position(3.0, 100.0);
        // The same 3 seconds lie at pixel 6 now that the strip is 200 px wide.
        QCOMPARE(strip->_last_paint_x, 6);

        // Without a duration the current one is kept; a short one draws against 1.0.
        strip->set_position(30.0, 0.0);
        QCOMPARE(strip->duration, 100.0);
        strip->show_position_now(0.1, 0.5);
        strip->set_position(0.2, 0.0);
        QCOMPARE(strip->duration, 1.0);
        set_clock(nullptr);
    }

    void non_finite_positions_never_reach_the_drawing() {
        auto strip = strip_100();
        strip->show_position_now(40.0, 100.0);
        // A value that is not finite in either argument drops the whole update: the valid 5.0
        // beside a bad duration is not taken either, and 40 of 100 stays.
        strip->set_position(kNaN, 100.0);
        strip->set_position(kInf, 100.0);
        strip->set_position(5.0, kInf);
        strip->set_position(5.0, kNaN);
        QCOMPARE(strip->position, 40.0);
        QCOMPARE(strip->duration, 100.0);

        // The direct call does not keep the old values as the tick update does: a bad position
        // becomes 0 and a bad duration 1.0.
        strip->show_position_now(kNaN, kInf);
        QCOMPARE(strip->position, 0.0);
        QCOMPARE(strip->duration, 1.0);
        // grab() paints the widget even though it was never shown.
        QImage shot = strip->grab().toImage();
        QCOMPARE(QColor(shot.pixel(0, 3)), QColor(Qt::white)); // playhead at the start
        QCOMPARE(QColor(shot.pixel(20, 3)), QColor(0x0b, 0x0f, 0x14));

        // Written straight into the fields by someone else: still drawn as no progress.
        strip->position = -kInf;
        strip->duration = kNaN;
        shot = strip->grab().toImage();
        QCOMPARE(QColor(shot.pixel(0, 3)), QColor(Qt::white));
        QCOMPARE(QColor(shot.pixel(99, 3)), QColor(0x0b, 0x0f, 0x14));
    }

    void strip_paints_bars_progress_and_playhead() {
        auto strip = strip_100();
        // 55 of 100 seconds on 100 px puts the progress at x = 55, between bar 5 and bar 6. A bar
        // starts at ten times its number, so pixel 50 belongs to bar 5 and pixel 80 to bar 8.
        strip->show_position_now(55.0, 100.0);
        const QImage shot = strip->grab().toImage();
        QCOMPARE(shot.width(), 100);
        const QColor bg(0x0b, 0x0f, 0x14), bar(0x1a, 0x23, 0x32);
        const QColor active(0x00, 0xe5, 0xff), highlight(0x7c, 0x4d, 0xff);
        QCOMPARE(QColor(shot.pixel(20, 2)), bg);
        // Bar 5 is both passed and a fifth bar, and the highlight wins over the colour of passed
        // bars.
        QCOMPARE(QColor(shot.pixel(50, 11)), highlight);        // bar 5, passed, every fifth
        QCOMPARE(QColor(shot.pixel(30, 12)), active);           // bar 3, passed
        QCOMPARE(QColor(shot.pixel(80, 12)), bar);              // bar 8, not yet passed
        QCOMPARE(QColor(shot.pixel(85, 12)), bg);               // between bars
        QCOMPARE(QColor(shot.pixel(54, 2)), QColor(Qt::white)); // playhead at progress x - 1
        QCOMPARE(QColor(shot.pixel(55, 28)), QColor(Qt::white));
        QCOMPARE(QColor(shot.pixel(90, 14)), bar); // the track band

        // The first colour serves as the sheet's background and as the painted ground, the second
        // as the border; the third marks passed bars and the fourth the fifth ones.
        strip->set_skin_colors(QStringLiteral("#101010"), QStringLiteral("#202020"),
                               QStringLiteral("#30ff30"), QStringLiteral("#ff3030"));
        QCOMPARE(strip->styleSheet(),
                 QStringLiteral("background-color:#101010;border:1px solid #202020;"
                                "border-radius:3px;"));
        // Grabbed anew, at the same position, so the pixels checked above can be compared in their
        // new colours.
        const QImage skinned = strip->grab().toImage();
        QCOMPARE(QColor(skinned.pixel(50, 11)), QColor(0xff, 0x30, 0x30));
        QCOMPARE(QColor(skinned.pixel(30, 12)), QColor(0x30, 0xff, 0x30));
        QCOMPARE(QColor(skinned.pixel(20, 2)), QColor(0x10, 0x10, 0x10));
    }
};

// Provides the program's main function for this class; the moc code included below has to follow
// the class definition.
MORVELIN_TEST_MAIN(TestDeckWidget)
#include "tst_deck_widget.moc"
