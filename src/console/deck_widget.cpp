/*
 * Builds one deck's panel and turns what the user does on it into signals. Buttons, pitch slider,
 * disc and file drops emit; the show methods, set_song_cover and set_active write the outcome
 * back, so a press on PLAY does not by itself change is_playing. A timer draws the disc from
 * is_playing, current_song and vinyl_pixmap, which those methods set. The constructor draws the
 * default disc before _init_ui, which puts it on the label, and starts the timer last, when the
 * label it draws on exists.
 */
#include "console/deck_widget.h"

#include "console/mini_waveform.h"
#include "console/panel_rules.h"
#include "core/crash_guard.h"
#include "core/log.h"
#include "core/text_utils.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QTransform>
#include <QVBoxLayout>
#include <exception>

namespace morvelin {

namespace {

// Side of the square disc in pixels. The default disc, the covers, the label and the crop of a
// turned disc all use it, so the picture keeps its size and centre when one replaces another.
constexpr int kDisc = 120;

// The text goes in through set_plain_text instead of QLabel's constructor, whose default format
// would render text that looks like markup.
QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    set_plain_text(label, text);
    return label;
}

QPushButton* transport_button(const QString& text, const QString& object_name,
                              const QString& tooltip, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    if (!tooltip.isEmpty()) button->setToolTip(tooltip);
    return button;
}

} // namespace

DeckWidget::DeckWidget(int deck, QWidget* parent)
    : QGroupBox(QStringLiteral("DECK %1").arg(deck), parent), deck_num(deck) {
    crash_protect(this, "DeckWidget", [&] {
        setObjectName(QStringLiteral("deck_box"));
        setAcceptDrops(true);
        setMinimumWidth(350);
        setMaximumWidth(450);
        default_vinyl = draw_default_vinyl();
        _init_ui();
        vinyl_timer = new QTimer(this);
        // Twenty ticks a second at 3 degrees each make 60 degrees a second, so the disc turns once
        // in six seconds.
        vinyl_timer->setInterval(50);
        connect(vinyl_timer, &QTimer::timeout, this, &DeckWidget::_rotate_vinyl);
        vinyl_timer->start();
    });
}

void DeckWidget::_init_ui() {
    crash_protect(this, "_init_ui", [&] {
        auto* layout = new QVBoxLayout(this);
        layout->setSpacing(4);
        layout->setContentsMargins(6, 6, 6, 6);

        auto* top = new QHBoxLayout();
        auto* info = new QVBoxLayout();
        info->setSpacing(2);

        title = new QLabel(this);
        title->setObjectName(QStringLiteral("deck_title"));
        title->setMaximumWidth(200);
        title->setWordWrap(false);
        set_plain_text(title, title->fontMetrics().elidedText(QStringLiteral("NO TRACK"),
                                                              Qt::ElideRight, 200));
        info->addWidget(title);

        artist = plain_label(QString(), this);
        artist->setObjectName(QStringLiteral("deck_artist"));
        artist->setMaximumWidth(200);
        artist->setWordWrap(false);
        info->addWidget(artist);

        player_note = plain_label(QString(), this);
        player_note->setObjectName(QStringLiteral("deck_player_note"));
        player_note->setWordWrap(true);
        player_note->setStyleSheet(QStringLiteral("color:#ff4040;font-weight:bold;"));
        player_note->hide();
        info->addWidget(player_note);

        auto* meta = new QHBoxLayout();
        meta->setSpacing(5);
        meta->addWidget(new QLabel(QStringLiteral("BPM:"), this));
        bpm = plain_label(QStringLiteral("---"), this);
        bpm->setObjectName(QStringLiteral("bpm_display"));
        bpm->setStyleSheet(QStringLiteral("font-weight:bold;font-size:12px;"));
        bpm->setMinimumWidth(36);
        meta->addWidget(bpm);
        meta->addWidget(new QLabel(QStringLiteral("Key:"), this));
        key = plain_label(QStringLiteral("---"), this);
        key->setObjectName(QStringLiteral("key_display"));
        key->setStyleSheet(QStringLiteral("font-weight:bold;font-size:12px;"));
        key->setMinimumWidth(36);
        meta->addWidget(key);
        meta->addStretch();
        info->addLayout(meta);

        time = plain_label(QStringLiteral("00:00"), this);
        time->setObjectName(QStringLiteral("time_big"));
        time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        info->addWidget(time);

        remain = plain_label(QStringLiteral("-00:00"), this);
        // The colours of BPM, key and remaining time come from the skin, which can then keep
        // them readable on a light panel.
        remain->setObjectName(QStringLiteral("deck_remain"));
        remain->setStyleSheet(QStringLiteral("font-family:monospace;font-size:11px;"));
        remain->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        info->addWidget(remain);
        top->addLayout(info, 1);

        vinyl_holder = new QFrame(this);
        vinyl_holder->setFixedSize(kDisc, kDisc);
        vinyl_holder->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
        auto* holder_layout = new QVBoxLayout(vinyl_holder);
        holder_layout->setContentsMargins(0, 0, 0, 0);
        vinyl_label = new QLabel(vinyl_holder);
        vinyl_label->setFixedSize(kDisc, kDisc);
        vinyl_label->setAlignment(Qt::AlignCenter);
        vinyl_label->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
        vinyl_label->setCursor(Qt::PointingHandCursor);
        vinyl_label->setPixmap(default_vinyl);
        // A QLabel has no click signal, so its mouse presses are caught in eventFilter.
        vinyl_label->installEventFilter(this);
        holder_layout->addWidget(vinyl_label, 0, Qt::AlignCenter);
        top->addWidget(vinyl_holder);
        layout->addLayout(top);

        wave = new MiniWaveform(this);
        layout->addWidget(wave);

        auto* controls = new QHBoxLayout();
        controls->setSpacing(3);
        btn_rew = transport_button(QStringLiteral("REW"), QStringLiteral("rew_btn"),
                                   QStringLiteral("Rewind 5 seconds"), this);
        btn_stop = transport_button(QStringLiteral("STOP"), QStringLiteral("stop_btn"),
                                    QStringLiteral("Stop and return to start (0:00)"), this);
        btn_cue = transport_button(
            QStringLiteral("CUE"), QStringLiteral("cue_btn"),
            QStringLiteral("Set cue point at current position. While ON, PLAY always starts "
                           "from cue."),
            this);
        // A click flips a checkable button before clicked is emitted, so whoever receives
        // cue_pressed or play_pressed already finds the new check state on the button.
        btn_cue->setCheckable(true);
        btn_play = transport_button(QStringLiteral("PLAY"), QStringLiteral("play_btn"), {}, this);
        btn_play->setCheckable(true);
        btn_forw = transport_button(QStringLiteral("FORW"), QStringLiteral("forw_btn"),
                                    QStringLiteral("Forward 5 seconds"), this);
        for (QPushButton* button : {btn_rew, btn_stop, btn_cue, btn_play, btn_forw})
            controls->addWidget(button);
        layout->addLayout(controls);
        // These use clicked and not toggled because setChecked does not emit clicked:
        // show_play_state can update PLAY without sending play_pressed again.
        connect(btn_rew, &QPushButton::clicked, this, [this] { Q_EMIT rew_pressed(); });
        connect(btn_stop, &QPushButton::clicked, this, [this] { Q_EMIT stop_pressed(); });
        connect(btn_cue, &QPushButton::clicked, this, [this] { Q_EMIT cue_pressed(); });
        connect(btn_play, &QPushButton::clicked, this, [this] { Q_EMIT play_pressed(); });
        connect(btn_forw, &QPushButton::clicked, this, [this] { Q_EMIT forw_pressed(); });

        auto* pitch = new QHBoxLayout();
        pitch->setSpacing(3);
        pitch->addWidget(new QLabel(QStringLiteral("Pitch:"), this));
        pitch_slider = new QSlider(Qt::Horizontal, this);
        pitch_slider->setRange(-100, 100);
        pitch_slider->setValue(0);
        pitch->addWidget(pitch_slider);
        pitch_val = plain_label(QStringLiteral("0.00%"), this);
        pitch_val->setStyleSheet(QStringLiteral("font-size:9px;"));
        pitch_val->setMinimumWidth(40);
        pitch->addWidget(pitch_val);
        layout->addLayout(pitch);
        // Connected only once pitch_val exists, since the slot writes to that label.
        connect(pitch_slider, &QSlider::valueChanged, this, &DeckWidget::_on_pitch_change);
    });
}

QPixmap DeckWidget::draw_default_vinyl() {
    QPixmap disc(kDisc, kDisc);
    disc.fill(Qt::transparent);
    QPainter painter(&disc);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(kDisc / 2.0, kDisc / 2.0);

    painter.setPen(QPen(QColor(0x33, 0x33, 0x33), 2));
    painter.setBrush(QColor(0x1a, 0x1a, 0x1a));
    // The 2-pixel pen reaches one pixel to each side of the outline, so an inset of 1 keeps the
    // whole rim inside the pixmap.
    painter.drawEllipse(QRectF(1, 1, kDisc - 2, kDisc - 2));

    painter.setPen(QPen(QColor(0x2a, 0x2a, 0x2a), 1));
    painter.setBrush(Qt::NoBrush);
    // The grooves lie between the orange label, radius 25, and the rim at radius 59.
    for (const int radius : {30, 38, 46})
        painter.drawEllipse(centre, radius, radius);

    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(QColor(0xff, 0x95, 0x00));
    painter.drawEllipse(centre, 25, 25);

    QFont font(QStringLiteral("Arial"), 12, QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QFontMetrics metrics(font);
    const QString word = QStringLiteral("Music");
    const int x = (kDisc - metrics.horizontalAdvance(word)) / 2;
    // drawText takes the baseline and not the middle of the word, so the word is moved down by a
    // third of the ascent: an ascent of 15 gives 60 + 5 = 65.
    const int baseline = kDisc / 2 + metrics.ascent() / 3;
    painter.drawText(x, baseline, word);
    painter.end();
    return disc;
}

void DeckWidget::set_song_cover(const std::optional<QString>& image_path) {
    // Stays null on every path that yields no picture, so the single test after the try block
    // decides between cover and default disc.
    QPixmap cover;
    try {
        if (image_path && !image_path->isEmpty() && QFileInfo(*image_path).isFile()) {
            const QPixmap source(*image_path);
            if (source.isNull()) {
                console_log(
                    QStringLiteral("[VINYL] Error cargando cover: not a readable picture: ") +
                    QFileInfo(*image_path).fileName());
            } else {
                // Expanding fills the circle whatever the picture's shape. A 300x200 picture
                // becomes 180x120, and as it is drawn from the top left corner, its right 60
                // columns fall outside the disc.
                const QPixmap scaled = source.scaled(kDisc, kDisc, Qt::KeepAspectRatioByExpanding,
                                                     Qt::SmoothTransformation);
                cover = QPixmap(kDisc, kDisc);
                cover.fill(Qt::transparent);
                // The painter lives only in this branch, so painting has ended before the cover is
                // copied and shown below.
                QPainter painter(&cover);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                QPainterPath circle;
                circle.addEllipse(0, 0, kDisc, kDisc);
                painter.setClipPath(circle);
                painter.drawPixmap(0, 0, scaled);
            }
        }
    } catch (const std::exception& failure) {
        console_log(QStringLiteral("[VINYL] Error cargando cover: ") +
                    QString::fromUtf8(failure.what()));
        // A failure may come after the cover was created, so a half-painted one is dropped here
        // and the default disc is used.
        cover = QPixmap();
    }
    vinyl_pixmap = cover.isNull() ? default_vinyl : cover;
    if (vinyl_label) vinyl_label->setPixmap(vinyl_pixmap);
    // The label may now show a cover, so the next tick on a deck that is not playing has to put
    // the still disc back.
    _showing_still_disc = false;
}

void DeckWidget::_rotate_vinyl() {
    try {
        if (!vinyl_label) return;
        // A deck that is not playing, or has no song, shows the default disc, not its cover. The
        // flag lets the pixmap be set once and not on every tick.
        if (!is_playing || !current_song || vinyl_pixmap.isNull()) {
            if (!_showing_still_disc) {
                vinyl_label->setPixmap(default_vinyl);
                _showing_still_disc = true;
            }
            return;
        }
        // The angle is kept between ticks and not reset on a pause, so the disc resumes from where
        // it stood.
        vinyl_rotation += 3;
        if (vinyl_rotation >= 360 * 1000000) // the same angle, far from overflow
            vinyl_rotation -= 360 * 1000000;
        QTransform turn;
        turn.rotate(vinyl_rotation % 360);
        // Each frame is turned from the unrotated picture. Turning the previous frame again would
        // blur it a little more with every tick.
        const QPixmap rotated = vinyl_pixmap.transformed(turn, Qt::SmoothTransformation);
        // A turned square needs a larger bounding box, about 170 pixels wide at 45 degrees.
        // Cutting the middle 120 out of it, here from x = 25, keeps the disc's centre from
        // wandering.
        const int x = (rotated.width() - kDisc) / 2;
        const int y = (rotated.height() - kDisc) / 2;
        vinyl_label->setPixmap(rotated.copy(x, y, kDisc, kDisc));
        _showing_still_disc = false;
    } catch (...) {
        // one lost frame of the disc; the timer goes on
    }
}

bool DeckWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == vinyl_label && event->type() == QEvent::MouseButtonPress) {
        try {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                Q_EMIT vinyl_clicked(deck_num);
        } catch (const std::exception& failure) {
            console_log(QStringLiteral("[VINYL] click: ") + QString::fromUtf8(failure.what()));
        }
    }
    // The press is passed on after the signal, so watching the label does not take the event away
    // from it.
    return QGroupBox::eventFilter(watched, event);
}

void DeckWidget::_on_pitch_change(int value) {
    crash_protect(this, "_on_pitch_change", [&] {
        const double speed = pitch_speed(value);
        pitch_val->setText(pitch_text(value));
        // The signal goes out before the BPM label is written, so directly connected receivers run
        // while it still shows the old number. When pitch_bpm gives no value, the label keeps its
        // text.
        Q_EMIT pitch_changed(deck_num, speed);
        if (const std::optional<int> shown = pitch_bpm(_base_bpm, speed))
            bpm->setText(QString::number(*shown));
    });
}

void DeckWidget::show_play_state(bool playing) {
    // Set before the button test, because the disc timer reads this field and does not depend on
    // the button.
    is_playing = playing;
    if (!btn_play) return;
    btn_play->setChecked(playing);
    btn_play->setText(playing ? QStringLiteral("PAUSE") : QStringLiteral("PLAY"));
}

void DeckWidget::show_song(const SongPtr& song, const DeckSongTexts& texts) {
    set_plain_text(title, texts.title);
    set_plain_text(artist, texts.artist);
    // Kept apart from the BPM text so that each pitch move starts from the song's own tempo.
    // Working from the number last shown would add one change on top of another.
    _base_bpm = texts.base_bpm;
    set_plain_text(key, texts.key);
    set_plain_text(bpm, texts.bpm);
    current_song = song;
}

void DeckWidget::show_player_note(const QString& text) {
    if (!player_note) return;
    set_plain_text(player_note, text);
    player_note->show();
}

void DeckWidget::show_empty() {
    set_plain_text(title, QStringLiteral("NO TRACK"));
    set_plain_text(artist, QString());
    set_plain_text(bpm, QStringLiteral("---"));
    set_plain_text(key, QStringLiteral("---"));
    _base_bpm = 0.0;
    // Without a song the next timer tick puts the default disc on the label. vinyl_pixmap still
    // holds the last cover until set_song_cover replaces it.
    current_song = nullptr;
    show_play_state(false);
    if (wave) wave->show_position_now(0.0, 1.0);
}

void DeckWidget::set_active(bool active) {
    // In this mode the object name depends on the deck number alone: deck 2 is red, any other deck
    // blue, and active makes no difference.
    if (_dominican_neon) {
        setObjectName(deck_num == 2 ? QStringLiteral("deck_red") : QStringLiteral("deck_blue"));
        update();
        return;
    }
    setObjectName(active ? QStringLiteral("deck_box_active") : QStringLiteral("deck_box"));
    setStyleSheet(QString());
    // Qt does not match style sheet rules again when an object name changes, so the panel is
    // unpolished and polished to pick up the rules for the new name.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void DeckWidget::apply_deck_style(const QString& style_name) {
    try {
        const DeckStyle chosen = deck_style_for(style_name);
        // The holder is hidden and not just the label in it, so the row's layout gives the disc's
        // space to the texts.
        vinyl_holder->setVisible(chosen.disc_shown);
        wave->setMinimumHeight(chosen.strip_min_height);
        wave->setMaximumHeight(chosen.strip_max_height);
        title->setMaximumWidth(chosen.text_max_width);
        artist->setMaximumWidth(chosen.text_max_width);
        time->setStyleSheet(chosen.time_style);
    } catch (const std::exception& failure) {
        console_log(QStringLiteral("[DECK] apply_deck_style: ") +
                    QString::fromUtf8(failure.what()));
    }
}

namespace {

// A quick test on the kind of data only. It can accept a drag that dropEvent later refuses, when
// pick_deck_drop finds nothing usable in it.
bool carries_drop(const QMimeData* data) {
    return data &&
           (data->hasUrls() || data->hasText() || data->hasFormat(QStringLiteral("text/uri-list")));
}

} // namespace

// The highlight is added to the panel's own sheet and that sheet comes back afterwards, so a
// skin that styles the panel itself keeps its look after a drag.
void DeckWidget::_show_drop_highlight() {
    // A second call would save the highlighted sheet as the panel's own, and the highlight would
    // then survive the end of the drag.
    if (_drop_highlighted) return;
    _sheet_before_drop = styleSheet();
    _drop_highlighted = true;
    // The rule is built with the current object name because set_active changes that name; a fixed
    // one would match in some states only.
    setStyleSheet(_sheet_before_drop +
                  QStringLiteral("\nQGroupBox#%1 { background-color:#1a3a3a; border:3px solid "
                                 "#00ff88; }")
                      .arg(objectName()));
}

void DeckWidget::_clear_drop_highlight() {
    // Without a highlight there is no saved sheet, and restoring the empty string would wipe the
    // panel's own styling.
    if (!_drop_highlighted) return;
    _drop_highlighted = false;
    setStyleSheet(_sheet_before_drop);
    _sheet_before_drop.clear();
}

void DeckWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (!carries_drop(event->mimeData())) {
        // Ignoring the enter event also keeps Qt from sending this panel the moves and the drop of
        // that drag.
        event->ignore();
        return;
    }
    _show_drop_highlight();
    event->acceptProposedAction();
}

void DeckWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (carries_drop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DeckWidget::dragLeaveEvent(QDragLeaveEvent* event) {
    _clear_drop_highlight();
    QGroupBox::dragLeaveEvent(event);
}

void DeckWidget::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be removed here, before any
    // early return.
    _clear_drop_highlight();
    const QMimeData* data = event->mimeData();
    std::optional<QString> picked;
    if (data) {
        // Left without a value when the drag carries no text, which lets pick_deck_drop tell that
        // case from an empty text.
        std::optional<QString> text;
        if (data->hasText()) text = data->text();
        picked = pick_deck_drop(data->hasUrls() ? data->urls() : QList<QUrl>{}, text);
    }
    if (!picked) {
        event->ignore();
        return;
    }
    Q_EMIT file_dropped(*picked);
    event->acceptProposedAction();
}

} // namespace morvelin
