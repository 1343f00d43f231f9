/*
 * Builds the FX Zone panel and plays its effects. A pad press runs _trigger_effect, which looks up
 * the slot's file and sends it to the effect player or, for a clip, to the video layers with its
 * sound still going through that player. The one player is made at construction and made again
 * when it has died or a sound effect fails on it. The loop, talk, screen, QR and master controls
 * only emit signals for others to act on. Slots edited in the settings dialog are normalized
 * before the pads and the configuration take them.
 */
#include "console/super_dj_widget.h"

#include "console/fx_zone_rules.h"
#include "console/sound_effects_dialog.h"
#include "core/config_manager.h"
#include "core/crash_guard.h"
#include "core/discovery.h"
#include "core/log.h"
#include "transport/levels_rules.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace morvelin {

namespace {

// Valid only inside a catch block, since it describes the exception being handled there.
QString caught_text() {
    return describe_failure(std::current_exception()).text;
}

const QString k_pad_sheet = QStringLiteral("QPushButton { font-size: 8px; padding: 1px 2px; }");

const QString k_keyboard_sheet = QStringLiteral(
    "QPushButton { background-color: #2c3e50; color: #bbb; border: 1px solid #1a252f;"
    " border-radius: 3px; font-size: 12px; padding: 0px; }"
    "QPushButton:checked { background-color: #27ae60; color: #fff; border: 2px solid #fff; }"
    "QPushButton:hover { background-color: #3d566e; }");

const QString k_settings_sheet = QStringLiteral(
    "QPushButton { background-color: #34495e; color: #fff; border: 1px solid #2c3e50;"
    " border-radius: 3px; font-size: 12px; padding: 0px; }"
    "QPushButton:hover { background-color: #2c3e50; }");

// The LOOP row's buttons: background, text and border colours, then checked background, text
// and border (empty: no checked look), then hover, then extra rules.
QString loop_button_sheet(const QString& bg, const QString& fg, const QString& border,
                          const QString& checked_bg, const QString& checked_fg,
                          const QString& checked_border, const QString& hover,
                          const QString& extra = QString()) {
    // The four-value arg() fills all markers in one pass, so a value that itself contains a
    // percent sign is not taken for a marker.
    QString sheet = QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px "
                                   "solid %3; border-radius: 4px; font-weight: bold;"
                                   " font-size: 10px;%4 }")
                        .arg(bg, fg, border, extra);
    // STOP passes no checked background and gets no :checked rule. START passes an empty checked
    // border, so its 1 px border from the base rule stays; TALK passes "#82b1ff", which becomes "
    // border: 1px solid #82b1ff;".
    if (!checked_bg.isEmpty()) {
        sheet += QStringLiteral("QPushButton:checked { background-color: %1; color: %2;%3 }")
                     .arg(checked_bg, checked_fg,
                          checked_border.isEmpty()
                              ? QString()
                              : QStringLiteral(" border: 1px solid %1;").arg(checked_border));
    }
    // Both state rules weigh the same in a style sheet, so the later one wins: a checked button
    // under the pointer shows the hover background but keeps its checked text colour.
    sheet += QStringLiteral("QPushButton:hover { background-color: %1; }").arg(hover);
    return sheet;
}

// The CAM box's mode buttons (white text, radius 3 px).
QString cam_mode_sheet(const QString& bg, const QString& border, const QString& checked_bg) {
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: 1px solid "
                          "%2; border-radius: 3px; font-weight: bold; font-size: 8px;"
                          " padding: 2px; }"
                          "QPushButton:checked { background-color: %3; border: 2px solid #fff; }")
        .arg(bg, border, checked_bg);
}

const QString k_screen_sheet = QStringLiteral(
    "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #00e5ff,"
    " stop:1 #0091c7); color: #001018; border: 2px solid #7af0ff; border-radius: 4px;"
    " font-weight: bold; font-size: 8px; padding: 2px; }"
    "QPushButton:checked { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #00ff88,"
    " stop:1 #00b35a); color: #00331a; border: 2px solid #a6ffd0; }"
    "QPushButton:hover { background: #4df0ff; border: 2px solid #ffffff; }");

const QString k_qr_sheet = QStringLiteral(
    "QPushButton { background-color: #1a1a2e; color: #00d4ff; border: 2px solid #00d4ff;"
    " border-radius: 4px; font-weight: bold; font-size: 8px; padding: 2px; }"
    "QPushButton:checked { background-color: #00d4ff; color: #000; border: 2px solid #fff; }"
    "QPushButton:hover { background-color: #00d4ff; color: #000; }");

// Plain text is set before the text itself, so a "<" or "&" in it is shown as written instead of
// being read as markup.
QLabel* styled_label(const QString& text, const QString& sheet, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setStyleSheet(sheet);
    return label;
}

// The start value is set before _init_ui connects valueChanged, so building the panel neither
// sends master_volume_changed nor reaches the level handlers.
QSlider* level_slider(const QString& tooltip, QWidget* parent) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, kMasterVolumeMax);
    slider->setValue(kMasterVolumeDefault);
    slider->setFixedHeight(18);
    slider->setToolTip(tooltip);
    return slider;
}

QString percent_text(int value) {
    return QStringLiteral("%1%").arg(value);
}

// Options for a player that gives sound only: no window and a null video output. That lets it also
// play the sound of a video clip while the overlays show the picture. Looping and keep-open are
// off, so an effect ends by itself.
PlayerOptions effect_player_options() {
#ifdef Q_OS_WIN
    const QString audio_out = QStringLiteral("wasapi");
#else
    const QString audio_out = QStringLiteral("pulse");
#endif
    return {{QStringLiteral("force_window"), false}, {QStringLiteral("vo"), QStringLiteral("null")},
            {QStringLiteral("ao"), audio_out},       {QStringLiteral("volume"), 100},
            {QStringLiteral("keep_open"), false},    {QStringLiteral("loop_file"), false},
            {QStringLiteral("osc"), false},          {QStringLiteral("osd_level"), 0}};
}

// One player command whose failure the effect steps ignore.
void try_command(PlayerBackend* player, const QVariantList& words) {
    try {
        player->command(words);
    } catch (...) {
    }
}

// Goes through try_command, so a player that rejects a property does not stop the effect. Do not
// use it where the caller has to learn of a failure.
void set_property(PlayerBackend* player, const QString& name, const QVariant& value) {
    try_command(player, {QStringLiteral("set_property"), name, value});
}

// Tries the property command first and falls back to set_pause. An exception from the fallback
// does reach the caller, where it counts as a failed playback.
void unpause(PlayerBackend* player) {
    try {
        player->command({QStringLiteral("set_property"), QStringLiteral("pause"), false});
    } catch (...) {
        player->set_pause(false);
    }
}

// "replace" drops the current item and starts this one at once. Exceptions are let through on
// purpose of the callers' fallbacks, which need to see a failed load.
void load_replace(PlayerBackend* player, const QString& path) {
    player->command({QStringLiteral("loadfile"), path, QStringLiteral("replace")});
}

} // namespace

// The steps depend on their order: the slots must be filled before _init_ui, which writes their
// names on the pads. The controls and the player are guarded separately, so losing one still
// leaves the other, and a null config_manager simply means default slots.
SuperDJWidget::SuperDJWidget(QWidget* parent, ConfigManager* config_manager)
    : QWidget(parent), config(config_manager) {
    setObjectName(QStringLiteral("super_dj_panel"));
    // A plain widget paints no style-sheet background by itself; the theme's panel colour is
    // what its labels are read against.
    setAttribute(Qt::WA_StyledBackground);
    sound_effects = config && !config->sound_effects.empty()
                        ? normalize_sound_effects(config->sound_effects)
                        : default_sound_effects();
    try {
        _init_ui();
    } catch (...) {
        console_log(QStringLiteral("[SUPER DJ] Error UI: ") + caught_text() + QLatin1Char('\n') +
                    capture_trace());
        // The partly built controls and their layout must be gone before the fallback, because a
        // widget that already has a layout does not accept another.
        _drop_controls();
        auto* fallback = new QVBoxLayout(this);
        fallback->addWidget(styled_label(QStringLiteral("Ruvid ED (efectos)"), QString(), this));
    }
    try {
        _make_effect_player();
    } catch (...) {
        console_log(QStringLiteral("[SUPER DJ] Error effect player: ") + caught_text());
        effect_player.reset();
    }
}

SuperDJWidget::~SuperDJWidget() = default;

// Returns the widget to an empty state after a failed _init_ui. Deleting the direct children also
// deletes what they hold, such as the pads inside fx_panel, so the member pointers have to be
// reset afterwards.
void SuperDJWidget::_drop_controls() {
    // Only the notice stays: the partly built controls go, and nothing points at them.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    // Null when _init_ui failed before making its layout; deleting null does nothing.
    delete layout();
    fx_buttons.clear();
    // The loop goes over the addresses of the members, so the members themselves become null and
    // not just copies of them.
    for (QPushButton** button :
         {&btn_keyboard, &btn_settings, &btn_sample_rec, &btn_sample_play, &btn_sample_stop,
          &btn_talk, &btn_cam_full, &btn_cam_over, &btn_cam_off, &btn_screen, &btn_qr})
        *button = nullptr;
    for (QLabel** label : {&sample_status, &master_label, &fx_volume_label, &cam_status})
        *label = nullptr;
    master_slider = nullptr;
    fx_volume_slider = nullptr;
    fx_panel = nullptr;
    cam_box = nullptr;
}

// Builds the rows from top to bottom: header, pads, LOOP row, levels and camera box. It relies on
// sound_effects being filled, and an exception from here is handled by the constructor.
void SuperDJWidget::_init_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* header = new QHBoxLayout();
    header->addStretch();
    btn_keyboard = new QPushButton(QString::fromUtf8("⌨"), this);
    btn_keyboard->setCheckable(true);
    btn_keyboard->setFixedSize(28, 24);
    btn_keyboard->setToolTip(
        QString::fromUtf8("KEYBOARD ON: 1-9,0,-,+ = FX1-12 | / = vinyl D1 | * = vinyl D2\n"
                          "A=AutoMix | P/S/C/F/R on focused deck | Tab = switch Deck1↔Deck2\n"
                          "← XF left | → XF right | ↑ Master up | ↓ Master down"));
    btn_keyboard->setStyleSheet(k_keyboard_sheet);
    // clicked comes from a press, not from setChecked, so code that sets the button's state to
    // match the real one does not send keyboard_toggled again.
    connect(btn_keyboard, &QPushButton::clicked, this,
            [this] { Q_EMIT keyboard_toggled(btn_keyboard->isChecked()); });
    header->addWidget(btn_keyboard);
    btn_settings = new QPushButton(QString::fromUtf8("⚙️"), this);
    btn_settings->setFixedSize(24, 24);
    btn_settings->setToolTip(QStringLiteral("Sound effect settings"));
    btn_settings->setStyleSheet(k_settings_sheet);
    connect(btn_settings, &QPushButton::clicked, this, [this] { _open_sound_settings(); });
    header->addWidget(btn_settings);
    layout->addLayout(header);

    fx_panel = new QGroupBox(QString::fromUtf8("🔊 FX"), this);
    fx_panel->setObjectName(QStringLiteral("fx_panel"));
    auto* grid = new QGridLayout(fx_panel);
    grid->setSpacing(3);
    grid->setContentsMargins(3, 6, 3, 3);
    // Pads are numbered from 1 for the operator and from 0 inside. Pad 6 has index 5 and lands in
    // row 5 / 4 = 1, column 5 % 4 = 1; its tooltip says "Effect 6" and it triggers slot 5.
    for (int n = 1; n <= sound_effect_pad_count; ++n) {
        auto* pad = new QPushButton(fx_panel);
        pad->setObjectName(n <= 10 ? QStringLiteral("fx_btn_a") : QStringLiteral("fx_btn_b"));
        pad->setToolTip(QStringLiteral("Effect %1").arg(n));
        pad->setMinimumHeight(22);
        pad->setMaximumHeight(26);
        pad->setStyleSheet(k_pad_sheet);
        // A constant per pad, captured by value: capturing n by reference would leave the lambda
        // with a loop variable that no longer exists.
        const int index = n - 1;
        connect(pad, &QPushButton::clicked, this, [this, index] { _trigger_effect(index); });
        grid->addWidget(pad, index / 4, index % 4);
        fx_buttons.push_back(pad);
    }
    // Runs after the loop because it writes the names through fx_buttons, which must hold all the
    // pads in slot order by then.
    _show_pad_names();
    layout->addWidget(fx_panel, 1);

    auto* loop_row = new QHBoxLayout();
    loop_row->setSpacing(4);
    loop_row->addWidget(
        styled_label(QStringLiteral("LOOP"),
                     QStringLiteral("color: #00e5ff; font-size: 9px; font-weight: bold;"), this));
    btn_sample_rec = new QPushButton(QStringLiteral("START"), this);
    btn_sample_rec->setObjectName(QStringLiteral("sample_rec_btn"));
    btn_sample_rec->setCheckable(true);
    btn_sample_rec->setStyleSheet(loop_button_sheet("#3a1010", "#ff6b6b", "#c62828", "#c62828",
                                                    "#fff", QString(), "#5a1818"));
    btn_sample_play = new QPushButton(QStringLiteral("PLAY"), this);
    btn_sample_play->setCheckable(true);
    btn_sample_play->setStyleSheet(loop_button_sheet("#0d3320", "#69f0ae", "#00c853", "#00c853",
                                                     "#000", QString(), "#145c38"));
    btn_sample_stop = new QPushButton(QStringLiteral("STOP"), this);
    btn_sample_stop->setStyleSheet(
        loop_button_sheet("#2a2a2a", "#eee", "#666", QString(), QString(), QString(), "#3a3a3a"));
    btn_talk = new QPushButton(QStringLiteral("TALK"), this);
    btn_talk->setObjectName(QStringLiteral("talk_btn"));
    btn_talk->setCheckable(true);
    btn_talk->setStyleSheet(loop_button_sheet("#1a2744", "#90caf9", "#42a5f5", "#1565c0", "#fff",
                                              "#82b1ff", "#243656",
                                              QStringLiteral(" padding: 0px 8px;")));
    // A checkable button has toggled itself by the time `clicked` arrives.
    connect(btn_sample_rec, &QPushButton::clicked, this, [this] { Q_EMIT sample_rec_pressed(); });
    connect(btn_sample_play, &QPushButton::clicked, this, [this] { Q_EMIT sample_play_pressed(); });
    connect(btn_sample_stop, &QPushButton::clicked, this, [this] { Q_EMIT sample_stop_pressed(); });
    // TALK sends its new state along, unlike the three sample signals, whose receivers get only
    // the press.
    connect(btn_talk, &QPushButton::clicked, this,
            [this] { Q_EMIT talk_toggled(btn_talk->isChecked()); });
    for (QPushButton* button : {btn_sample_rec, btn_sample_play, btn_sample_stop, btn_talk}) {
        button->setFixedHeight(26);
        loop_row->addWidget(button);
    }
    sample_status =
        styled_label(QString::fromUtf8("—"), QStringLiteral("color: #888; font-size: 8px;"), this);
    sample_status->setMinimumWidth(48);
    loop_row->addWidget(sample_status);
    layout->addLayout(loop_row);

    auto* level_row = new QHBoxLayout();
    level_row->setSpacing(6);
    level_row->addWidget(
        styled_label(QStringLiteral("MASTER"),
                     QStringLiteral("color: #ff9500; font-size: 8px; font-weight: bold;"), this));
    master_slider = level_slider(QStringLiteral("Master volume (all audio)"), this);
    level_row->addWidget(master_slider, 1);
    const QString value_sheet = QStringLiteral("color: #ccc; font-size: 8px;");
    master_label = styled_label(percent_text(kMasterVolumeDefault), value_sheet, this);
    master_label->setMinimumWidth(28);
    level_row->addWidget(master_label);
    level_row->addWidget(
        styled_label(QStringLiteral("FX"),
                     QStringLiteral("color: #00e5ff; font-size: 8px; font-weight: bold;"), this));
    fx_volume_slider = level_slider(QStringLiteral("Sound effects volume"), this);
    level_row->addWidget(fx_volume_slider, 1);
    fx_volume_label = styled_label(percent_text(kMasterVolumeDefault), value_sheet, this);
    fx_volume_label->setMinimumWidth(28);
    level_row->addWidget(fx_volume_label);
    // Connected once both value labels exist, as the handlers write to them without a test.
    connect(master_slider, &QSlider::valueChanged, this, &SuperDJWidget::_on_master_slider);
    connect(fx_volume_slider, &QSlider::valueChanged, this, &SuperDJWidget::_on_fx_volume_changed);
    layout->addLayout(level_row);

    // This sets cam_box, which the next line puts into the layout.
    _build_cam_box(this);
    layout->addWidget(cam_box, 0);
    layout->addStretch();
}

// Creates cam_box with its mode buttons, SCREEN, QR and the status line. The caller still has to
// add the box to a layout.
void SuperDJWidget::_build_cam_box(QWidget* parent) {
    cam_box = new QGroupBox(QString::fromUtf8("📹 CAM"), parent);
    cam_box->setStyleSheet(
        QStringLiteral("QGroupBox { color: #00ff88; font-weight: bold; font-size: 9px; }"));
    auto* box_layout = new QVBoxLayout(cam_box);
    box_layout->setSpacing(3);
    box_layout->setContentsMargins(4, 8, 4, 4);
    box_layout->addWidget(styled_label(QStringLiteral("Modo overlay (video-only):"),
                                       QStringLiteral("color: #888; font-size: 8px;"), cam_box));

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(4);
    buttons->addStretch();
    // Adds each button to the row as it is made, so the order of the calls below is the order on
    // the screen. Capturing by reference is fine because the lambda is used only within this
    // method.
    auto make = [&](const QString& text, int width, const QString& sheet) {
        auto* button = new QPushButton(text, cam_box);
        button->setCheckable(true);
        button->setFixedSize(width, 28);
        button->setStyleSheet(sheet);
        buttons->addWidget(button);
        return button;
    };
    btn_cam_full =
        make(QStringLiteral("FULL"), 55, cam_mode_sheet("#e74c3c", "#c0392b", "#c0392b"));
    btn_cam_over =
        make(QStringLiteral("OVER"), 55, cam_mode_sheet("#3498db", "#2980b9", "#2980b9"));
    btn_cam_off = make(QStringLiteral("OFF"), 55, cam_mode_sheet("#7f8c8d", "#95a5a6", "#555"));
    btn_screen = make(QStringLiteral("SCREEN"), 63, k_screen_sheet);
    btn_screen->setToolTip(QStringLiteral("Mostrar / ocultar pantalla externa"));
    btn_qr = make(QStringLiteral("QR"), 55, k_qr_sheet);
    btn_qr->setToolTip(QStringLiteral("Show / hide tablet karaoke QR on the external screen (over "
                                      "video, YouTube, CDG or background)."));
    buttons->addStretch();
    box_layout->addLayout(buttons);
    // Matches the "Camera: OFF" status below. setChecked does not emit clicked, so no camera step
    // runs while the panel is being built.
    btn_cam_off->setChecked(true);

    connect(btn_cam_full, &QPushButton::clicked, this,
            [this] { _set_camera_mode(QStringLiteral("FULL")); });
    connect(btn_cam_over, &QPushButton::clicked, this,
            [this] { _set_camera_mode(QStringLiteral("OVER")); });
    connect(btn_cam_off, &QPushButton::clicked, this,
            [this] { _set_camera_mode(QStringLiteral("OFF")); });
    // SCREEN and QR have already toggled their own look when this is sent, and the signals carry
    // no state.
    connect(btn_screen, &QPushButton::clicked, this, [this] { Q_EMIT screen_toggle(); });
    connect(btn_qr, &QPushButton::clicked, this, [this] { Q_EMIT qr_toggle(); });

    cam_status = styled_label(QStringLiteral("Camera: OFF"),
                              QStringLiteral("color: #666; font-size: 8px;"), cam_box);
    cam_status->setAlignment(Qt::AlignCenter);
    box_layout->addWidget(cam_status);
}

// Pad i shows the name of slot i. Slots beyond the pads, those of the deck sounds, have no button
// here, and after _drop_controls the list is empty and nothing happens.
void SuperDJWidget::_show_pad_names() {
    for (size_t i = 0; i < fx_buttons.size(); ++i)
        fx_buttons[i]->setText(pad_text(effect_slot_name(sound_effects, static_cast<int>(i))));
}

void SuperDJWidget::set_current_deck(int deck_num) {
    current_deck = deck_num;
}

// --- levels ---

int SuperDJWidget::effect_volume_now() const {
    // Combines the FX slider's level with the master scale. Players must be given this value and
    // not _fx_volume alone, or effects would ignore the master scale.
    return effect_volume(_fx_volume, _fx_master_scale);
}

// Only updates the label and passes the value on; whoever receives the signal applies the master
// level.
void SuperDJWidget::_on_master_slider(int value) {
    master_label->setText(percent_text(value));
    Q_EMIT master_volume_changed(value);
}

// The level is stored first, so it holds for the next effect even without a player. A living
// player takes it at once, which changes an effect that is already sounding.
void SuperDJWidget::_on_fx_volume_changed(int value) {
    try {
        _fx_volume = std::clamp(value, 0, kMasterVolumeMax);
        fx_volume_label->setText(percent_text(value));
        if (effect_player && effect_player->alive()) effect_player->set_volume(effect_volume_now());
    } catch (...) {
        console_log(QStringLiteral("[FX VOL] ") + caught_text());
    }
}

// --- the effect player ---

void SuperDJWidget::_make_effect_player() {
    // Without mpv effect_player stays null, which _ensure_effect_player reports as false, so the
    // pads play no sound.
    if (!tools().MPV_AVAILABLE) return;
    try {
        effect_player = create_player(std::nullopt, effect_player_options());
        set_property(effect_player.get(), QStringLiteral("pause"), false);
        set_property(effect_player.get(), QStringLiteral("keep-open"), QStringLiteral("no"));
        console_log(QString::fromUtf8("[SUPER DJ] Reproductor de efectos listo (reinicio rápido)"));
    } catch (...) {
        // Failures end here and leave effect_player null, so callers test the pointer instead of
        // catching an exception.
        console_log(QStringLiteral("[SUPER DJ] Error inicializando reproductor: ") + caught_text());
        effect_player.reset();
    }
}

// Gives the callers a player they can use: a living one is kept, a dead one is replaced, and false
// means that none could be made.
bool SuperDJWidget::_ensure_effect_player() {
    if (effect_player && effect_player->alive()) return true;
    if (effect_player) {
        // The dead player may throw while being ended; this is ignored so that the reset below
        // still happens.
        try {
            effect_player->terminate();
        } catch (...) {
        }
        effect_player.reset();
    }
    _make_effect_player();
    return effect_player != nullptr;
}

// The single entry for playing a slot. It accepts each slot index, not just those with a pad, so
// the deck sounds can be triggered here as well; an index outside the slots is ignored.
void SuperDJWidget::_trigger_effect(int index) {
    if (index < 0 || index >= sound_effect_slot_count) return;
    const QString name = effect_slot_name(sound_effects, index);
    // The list may be shorter than the slot count, in which case the path is empty and the slot
    // counts as unassigned.
    const QString path = sound_effects.size() > static_cast<size_t>(index)
                             ? sound_effects[static_cast<size_t>(index)].path
                             : QString();
    // Logged before the file is checked, so a press on an empty slot or one whose file is gone can
    // still be seen in the log.
    console_log(effect_trigger_log_line(index, name, path));
    // Leaving here happens before anything is stopped, so an unassigned pad does not cut off the
    // effect or clip that is playing.
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;

    int volume = 100;
    try {
        volume = effect_volume_now();
    } catch (...) {
        volume = 100;
    }
    // The picture goes to the overlays and the sound to the effect player. At volume 0 the picture
    // still plays, because only the sound step returns early for that level.
    if (is_video_effect_path(path)) {
        _play_video_effect(path, volume);
        _play_video_effect_audio(path, volume);
        return;
    }
    // A sound effect takes the place of a running clip: its picture is stopped here, and its sound
    // goes when the same player loads the new file.
    _stop_video_effects();
    // At level 0 nothing would be heard; starting the item anyway could be, as a libVLC output
    // starts at full level until it takes the player's volume.
    if (volume <= 0) return;
    if (!_ensure_effect_player()) return;
    _play_sound_effect(path, volume);
}

// Needs a player, so _ensure_effect_player must have returned true just before. It tries the
// present player first and, if that throws, makes a new one and tries once more.
void SuperDJWidget::_play_sound_effect(const QString& path, int volume) {
    const QString file_name = QFileInfo(path).fileName();
    volume = std::clamp(volume, 0, kMasterVolumeMax);
    PlayerBackend* player = effect_player.get();
    try {
        // Set again for each effect, as the player is reused: a looping or kept-open item would
        // not end by itself.
        set_property(player, QStringLiteral("keep-open"), QStringLiteral("no"));
        set_property(player, QStringLiteral("loop-file"), QStringLiteral("no"));
        // The new item must not start at the previous effect's level.
        player->set_volume(volume);
        // play and loadfile are two ways to load the same file. Only when the second one throws
        // too does control reach the outer catch and then the retry below.
        try {
            player->play(path);
        } catch (...) {
            load_replace(player, path);
        }
        // A reused player may still be paused or muted, so both are undone after the load.
        // Rewinding and unmuting ignore failures, while an exception from unpause or set_volume
        // leads to the retry.
        unpause(player);
        set_property(player, QStringLiteral("time-pos"), 0);
        player->set_volume(volume);
        set_property(player, QStringLiteral("mute"), QStringLiteral("no"));
        console_log(QStringLiteral("[SUPER DJ] FX AUDIO OK vol=%1: %2").arg(volume).arg(file_name));
        // Success must leave here, since the code below would load the effect a second time.
        return;
    } catch (...) {
        console_log(QStringLiteral("[SUPER DJ] FX audio error: ") + caught_text());
    }
    // A load that failed both ways is tried once more on a fresh player.
    try {
        try {
            if (effect_player) effect_player->terminate();
        } catch (...) {
        }
        // From here on player points to a destroyed object, so the retry goes through
        // effect_player.
        effect_player.reset();
        _make_effect_player();
        // _make_effect_player logs its own failure and leaves null, so the effect is given up
        // without a further attempt.
        if (!effect_player) return;
        // Loop and keep-open are not set again here, because the new player starts with both
        // turned off by effect_player_options. There is no third try if this load fails.
        load_replace(effect_player.get(), path);
        unpause(effect_player.get());
        effect_player->set_volume(volume);
    } catch (...) {
        console_log(QStringLiteral("[SUPER DJ] FX audio fail: ") + caught_text());
    }
}

// Plays a clip's sound on the same player as the sound effects, so it replaces whatever sounded
// before. Unlike _play_sound_effect it loads with loadfile first and play second, and it gives up
// without making a new player when both fail.
void SuperDJWidget::_play_video_effect_audio(const QString& path, int volume) {
    try {
        // At volume 0 nothing is loaded and the clip runs as a picture only.
        if (!QFileInfo(path).isFile() || volume <= 0) return;
        if (!_ensure_effect_player()) {
            console_log(QStringLiteral("[FX VIDEO] no effect_player for audio"));
            return;
        }
        PlayerBackend* player = effect_player.get();
        set_property(player, QStringLiteral("keep-open"), QStringLiteral("no"));
        set_property(player, QStringLiteral("loop-file"), QStringLiteral("no"));
        // Mute, level and loop are set before the load, so the sound starts at the wanted level
        // from its first moment.
        set_property(player, QStringLiteral("mute"), QStringLiteral("no"));
        volume = std::clamp(volume, 0, kMasterVolumeMax);
        player->set_volume(volume);
        try {
            load_replace(player, path);
        } catch (...) {
            try {
                player->play(path);
            } catch (...) {
                // Returns before the success line below, so the log does not report sound for a
                // clip that could not be loaded.
                console_log(QStringLiteral("[FX VIDEO] audio load: ") + caught_text());
                return;
            }
        }
        unpause(player);
        console_log(QStringLiteral("[FX VIDEO] AUDIO via effect_player vol=%1: %2")
                        .arg(volume)
                        .arg(QFileInfo(path).fileName()));
    } catch (...) {
        console_log(QStringLiteral("[FX VIDEO] audio: ") + caught_text());
    }
}

// --- settings ---

void SuperDJWidget::_open_sound_settings() {
    // exec blocks until the dialog closes, and the dialog goes away on return. The slots are taken
    // only on OK, so Cancel leaves pads and configuration as they were.
    SoundEffectSettingsDialog dialog(sound_effects, this);
    if (dialog.exec() == QDialog::Accepted) _apply_sound_effects(dialog.get_sound_effects());
}

void SuperDJWidget::_apply_sound_effects(const std::vector<SoundEffectSlot>& edited) {
    // Pads and file get the same names: a name emptied by hand is the slot's default at once.
    sound_effects = normalize_sound_effects(edited);
    // The pads show the names already brought into shape above, not the raw text from the dialog.
    _show_pad_names();
    // Without a configuration the new slots still work but last only as long as this widget. With
    // one, its copy is updated first because save_sound_effects gets no argument.
    if (config) {
        config->sound_effects = sound_effects;
        config->save_sound_effects();
    }
    console_log(QString::fromUtf8("[SUPER DJ] Configuración de efectos guardada"));
}

// --- theme ---

void SuperDJWidget::apply_theme(const SkinTheme& theme) {
    // Can be called again for each change of skin. It sets the panel's sheet first, then those of
    // the pads, labels and camera box, whose own sheets would otherwise win over the panel's.
    try {
        // A key that is absent or empty in the theme gives the built-in dark colour, so a partial
        // theme still yields complete style sheets.
        auto colour = [&](const char* key, const char* fallback) {
            const QString value = theme.value(QString::fromLatin1(key));
            return value.isEmpty() ? QString::fromLatin1(fallback) : value;
        };
        const QString panel_bg = colour("panel_bg", "#1a1a1a");
        const QString panel_border = colour("panel_border", "#333");
        const QString title = colour("title", "#00d4ff");
        const QString muted = colour("muted", "#888");
        const QString text = colour("text", "#ffffff");
        // In Qt style sheets "::" in a class name is written "--", hence morvelin--SuperDJWidget.
        // The markers are %1 panel background, %2 text, %3 border, %4 title and %5 label colour.
        setStyleSheet(
            QStringLiteral("QWidget#super_dj_panel, morvelin--SuperDJWidget { background-color: "
                           "%1; color: %2; }"
                           "QGroupBox#fx_panel { background-color: %1; border: 2px solid %3;"
                           " border-radius: 8px; margin-top: 8px; padding: 6px; font-weight: bold;"
                           " font-size: 10px; color: %4; }"
                           "QGroupBox#fx_panel::title { subcontrol-origin: margin; left: 10px;"
                           " padding: 0 4px; color: %4; }"
                           "QLabel { color: %5; background: transparent; }")
                .arg(panel_bg, text, panel_border, title, muted));
        // The second colour serves twice, as the normal border and as the hover background, so a
        // hovered pad becomes one even area.
        auto pad_sheet = [](const QString& bg, const QString& hover) {
            return QStringLiteral("QPushButton { background-color: %1; color: white;"
                                  " border: 1px solid %2; border-radius: 6px; padding: 4px;"
                                  " font-weight: bold; font-size: 9px; }"
                                  "QPushButton:hover { background-color: %2; }"
                                  "QPushButton:pressed { border: 2px solid white; }")
                .arg(bg, hover);
        };
        const QString pads_a =
            pad_sheet(colour("fx_a", "#9b59b6"), colour("fx_a_hover", "#8e44ad"));
        const QString pads_b =
            pad_sheet(colour("fx_b", "#e74c3c"), colour("fx_b_hover", "#c0392b"));
        // This replaces each pad's whole sheet, so the compact one given in _init_ui holds only
        // until a theme is applied.
        for (size_t i = 0; i < fx_buttons.size(); ++i)
            fx_buttons[i]->setStyleSheet(i < 4 ? pads_a : pads_b);
        // The labels' own looks would win over the panel's label rule: the theme's colour
        // replaces theirs, so they read on the skin's background (dark on "light").
        static const QRegularExpression own_colour(QStringLiteral("(^|;)\\s*color:[^;]*;?"));
        // The search goes through all levels, so the labels inside the camera box are included.
        for (QLabel* label : findChildren<QLabel*>()) {
            QString sheet = label->styleSheet();
            // A label without a sheet of its own, such as the fallback notice, already follows the
            // panel's QLabel rule.
            if (sheet.isEmpty()) continue;
            // With "color: #888; font-size: 8px;" the match is "color: #888;", leaving "
            // font-size: 8px;", and the theme colour is then put in front. Group 1 keeps the
            // semicolon that ends a preceding entry. "background-color" does not match, since
            // "color:" must follow the start or a semicolon. A later theme strips the colour set
            // here in the same way.
            sheet.replace(own_colour, QStringLiteral("\\1"));
            label->setStyleSheet(QStringLiteral("color: %1; ").arg(muted) + sheet);
        }
        // Null after _drop_controls, when the panel shows only its notice.
        if (cam_box)
            cam_box->setStyleSheet(
                QStringLiteral("QGroupBox { color: %1; font-weight: bold; font-size: 9px; }")
                    .arg(title));
    } catch (...) {
        console_log(QStringLiteral("[THEME] SuperDJ: ") + caught_text());
    }
}

} // namespace morvelin
