/*
 * Builds the mixer panel: video preview, info line, crossfader, and the background and audio
 * filter buttons. Crossfader moves and background choices leave as signals, while the preview
 * surface is handed out as a widget. A filter choice is stored as pending for
 * get_pending_audio_filter, and is also passed at once to an AudioFilterRelay when one is found.
 * background_image holds the current picture's path and is set before background_changed is
 * emitted.
 */
#include "console/mixer_widget.h"

#include "console/window_services.h"
#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/text_utils.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>
#include <exception>

namespace morvelin {

MixerWidget::MixerWidget(QWidget* parent) : QGroupBox(QStringLiteral("MIXER"), parent) {
    crash_protect(this, "MixerWidget", [&] {
        setObjectName(QStringLiteral("mixer_box"));
        _init_ui();
        const QString fallback = tools().DEFAULT_BACKGROUND_IMAGE;
        // set_background only stores the path and emits nothing; during construction no receiver
        // could be connected yet anyway.
        if (!fallback.isEmpty() && QFileInfo::exists(fallback)) set_background(fallback);
    });
}

void MixerWidget::_init_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(6, 6, 6, 6);

    mirror_frame = new QFrame(this);
    mirror_frame->setObjectName(QStringLiteral("mirror_screen"));
    // Up to 210 px high, taking what the top row's 275 px leave under the lines below it: at
    // its full 170 px minimum the info line and the crossfader would be laid over the picture.
    mirror_frame->setMinimumHeight(kPreviewMinHeight);
    mirror_frame->setMaximumHeight(210);
    // The #mirror_screen selector keeps the orange border off the preview, which is a QFrame
    // inside this one and would match a plain QFrame rule.
    mirror_frame->setStyleSheet(
        QStringLiteral("QFrame#mirror_screen { background-color:#000; border:2px solid #ff9500; "
                       "border-radius:4px; }"));
    auto* mirror_layout = new QVBoxLayout(mirror_frame);
    mirror_layout->setContentsMargins(2, 2, 2, 2);
    mirror_layout->setSpacing(0);

    // The players draw into this surface through its window id, so it gets a native window of
    // its own without making its ancestors native.
    video_preview_container = new QFrame(mirror_frame);
    video_preview_container->setAttribute(Qt::WA_DontCreateNativeAncestors);
    video_preview_container->setAttribute(Qt::WA_NativeWindow);
    video_preview_container->setStyleSheet(
        QStringLiteral("background-color:#000;border-radius:2px;"));
    auto* preview_layout = new QVBoxLayout(video_preview_container);
    preview_layout->setContentsMargins(0, 0, 0, 0);
    preview_layout->setSpacing(0);
    mirror_layout->addWidget(video_preview_container);
    // The stretch of 1 gives the picture the spare height up to its maximum; what remains goes to
    // the empty stretch at the end of the layout.
    layout->addWidget(mirror_frame, 1);

    track_info = new QLabel(this);
    set_plain_text(track_info, QStringLiteral("Sin senal"));
    track_info->setAlignment(Qt::AlignCenter);
    track_info->setStyleSheet(QStringLiteral("color:#666;font-size:9px;padding:2px;"));
    layout->addWidget(track_info);

    auto* cross_title = new QLabel(QStringLiteral("CROSSFADER"), this);
    cross_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(cross_title);

    cross = new QSlider(Qt::Horizontal, this);
    cross->setObjectName(QStringLiteral("crossfader"));
    cross->setRange(-100, 100);
    cross->setValue(0);
    // Connected after the range and value are set, so building the panel emits no
    // crossfader_moved. Later on, valueChanged fires for a setValue from code as well as for a
    // drag by hand.
    connect(cross, &QSlider::valueChanged, this,
            [this](int value) { Q_EMIT crossfader_moved(value); });
    layout->addWidget(cross);

    auto* buttons = new QHBoxLayout();
    btn_background = new QPushButton(QStringLiteral("Back Ground"), this);
    btn_background->setObjectName(QStringLiteral("bg_btn"));
    btn_background->setToolTip(QStringLiteral("Cargar imagen de fondo para MP3"));
    btn_remove_bg = new QPushButton(QStringLiteral("No BG"), this);
    btn_remove_bg->setObjectName(QStringLiteral("no_bg_btn"));
    btn_remove_bg->setToolTip(QStringLiteral("Restore default background (imagen.gif)"));
    // The first look comes from the same function that _toggle_audio_filter uses, so text and
    // object name match from the start.
    const AudioFilterLook off = audio_filter_look(AudioFilterState::Off);
    btn_audio_filter = new QPushButton(off.text, this);
    btn_audio_filter->setObjectName(off.object_name);
    btn_audio_filter->setToolTip(
        QStringLiteral("Audio Filter: OFF (gris) | MED (naranja) | HI (verde)"));
    buttons->addWidget(btn_background);
    buttons->addWidget(btn_remove_bg);
    buttons->addWidget(btn_audio_filter);
    layout->addLayout(buttons);
    layout->addStretch();

    connect(btn_background, &QPushButton::clicked, this, &MixerWidget::_select_background);
    connect(btn_remove_bg, &QPushButton::clicked, this, &MixerWidget::_remove_background);
    connect(btn_audio_filter, &QPushButton::clicked, this, &MixerWidget::_toggle_audio_filter);
}

// The surface stays owned by mirror_frame through Qt's parent link, so a caller borrows the
// pointer and must not delete it.
QFrame* MixerWidget::get_video_preview_widget() {
    return crash_protect(this, "get_video_preview_widget", [&] { return video_preview_container; });
}

void MixerWidget::set_background(const QString& image_path) {
    crash_protect(this, "set_background", [&] {
        // An empty or missing path leaves the earlier picture in place. Nothing is emitted here,
        // unlike in _select_background, so a caller that wants the screens to change must tell
        // them itself.
        if (!image_path.isEmpty() && QFileInfo::exists(image_path)) background_image = image_path;
    });
}

void MixerWidget::set_video_mode(bool is_video, const QString& track_name) {
    crash_protect(this, "set_video_mode", [&] {
        // Both modes replace the grey "Sin senal" look set in _init_ui: green for video, light
        // blue otherwise.
        set_plain_text(track_info, video_mode_text(is_video, track_name));
        track_info->setStyleSheet(is_video ? QStringLiteral("color:#00ff88;font-size:9px;")
                                           : QStringLiteral("color:#00d4ff;font-size:9px;"));
    });
}

// pending_audio_filter_state is where _toggle_audio_filter leaves the operator's choice. The
// result can be none, so a caller must test it before use.
std::optional<AudioFilterState> MixerWidget::get_pending_audio_filter() {
    return crash_protect(this, "get_pending_audio_filter", [&] {
        return hand_out_audio_filter(pending_audio_filter_state, audio_filter_state);
    });
}

QString MixerWidget::_ask_background_file() {
    // Cancelling the dialog gives an empty string, which _select_background takes as "change
    // nothing".
    return QFileDialog::getOpenFileName(
        this, QStringLiteral("Seleccionar Fondo"), QString(),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif);;All Files (*)"));
}

void MixerWidget::_warn_unloadable_background() {
    QMessageBox::warning(this, QStringLiteral("Error"),
                         QStringLiteral("No se pudo cargar la imagen seleccionada"));
}

void MixerWidget::_select_background() {
    crash_protect(this, "_select_background", [&] {
        const QString path = _ask_background_file();
        if (path.isEmpty()) return;
        // Reading the whole picture is the only sure test that the screens can show it.
        if (QImageReader(path).read().isNull()) {
            // Returning here keeps the earlier background_image and emits nothing, so a broken
            // file never replaces a working picture.
            _warn_unloadable_background();
            return;
        }
        // Stored before the signal, so a directly connected receiver that reads background_image
        // already finds the new path.
        background_image = path;
        Q_EMIT background_changed(path);
        console_log(QStringLiteral("Fondo cambiado: ") + QFileInfo(path).fileName());
    });
}

void MixerWidget::_remove_background() {
    crash_protect(this, "_remove_background", [&] {
        // The default is looked up afresh on each click and written back to the shared tools, so
        // later readers of DEFAULT_BACKGROUND_IMAGE get the same path as this panel.
        const QString fallback = get_default_background();
        tools().DEFAULT_BACKGROUND_IMAGE = fallback;
        background_image = fallback;
        if (!fallback.isEmpty() && QFileInfo::exists(fallback)) {
            Q_EMIT background_changed(fallback);
            console_log(QStringLiteral("Background restored to default: ") +
                        QFileInfo(fallback).fileName());
        } else {
            // With no default file on disk the receivers get an empty path instead of one that
            // cannot be opened.
            Q_EMIT background_changed(QString());
            console_log(QStringLiteral("Fondo default no encontrado"));
        }
    });
}

void MixerWidget::_toggle_audio_filter() {
    crash_protect(this, "_toggle_audio_filter", [&] {
        // Steps on from the last choice, not from audio_filter_state, so several quick clicks keep
        // advancing even if no choice has been collected in between.
        pending_audio_filter_state = next_audio_filter(pending_audio_filter_state);
        const AudioFilterLook look = audio_filter_look(pending_audio_filter_state);
        // The object name carries the state for style sheet rules that select by name, so it has
        // to change together with the text.
        btn_audio_filter->setObjectName(look.object_name);
        btn_audio_filter->setText(look.text);
        // Drops any style sheet set on the button itself, which would otherwise win over the
        // inherited rules for the new name.
        btn_audio_filter->setStyleSheet(QString());
        // Qt does not match style rules again when only an object name changes; unpolishing and
        // polishing makes it pick up the new look.
        btn_audio_filter->style()->unpolish(btn_audio_filter);
        btn_audio_filter->style()->polish(btn_audio_filter);
        console_log(QStringLiteral("[AF] Seleccionado: %1 (%2)").arg(look.text, look.colour_word));
        // The choice is already stored and shown by now, so a failure here loses only the
        // immediate effect. With no relay found the step is skipped and the choice stays pending.
        try {
            if (auto* relay = find_window_service<AudioFilterRelay>(window(), 20))
                relay->_on_audio_filter_changed(static_cast<int>(pending_audio_filter_state));
        } catch (const std::exception& failure) {
            console_log(QStringLiteral("[AF] live apply: ") + QString::fromUtf8(failure.what()));
        }
    });
}

} // namespace morvelin
