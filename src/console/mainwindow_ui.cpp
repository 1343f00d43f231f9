// The console layout: every panel, list and button of the window, and the wiring of each
// control to its handler.
#include "console/mainwindow.h"

#include "autodj/dj_list_view.h"
#include "console/accessible_buttons.h"
#include "console/deck_widget.h"
#include "console/mini_waveform.h"
#include "console/mixer_widget.h"
#include "console/skin_table.h"
#include "console/super_dj_widget.h"
#include "core/crash_guard.h"
#include "core/log.h"

#include <QAction>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <exception>

namespace morvelin {

namespace {

// 12 px type for a bottom group and its contents; the group and its title bold.
QString bottom_group_sheet(const QString& list_class, bool with_header) {
    // arg replaces both %1 marks with the same class: "QTreeWidget" yields a rule for QTreeWidget
    // and one for QTreeWidget::item.
    QString sheet = QStringLiteral("QGroupBox { font-size: 12px; font-weight: bold; }"
                                   "QGroupBox::title { font-size: 12px; font-weight: bold; }"
                                   "%1 { font-size: 12px; }"
                                   "%1::item { font-size: 12px; }")
                        .arg(list_class);
    if (with_header) sheet += QStringLiteral("QHeaderView::section { font-size: 12px; }");
    sheet += QStringLiteral("QLineEdit { font-size: 12px; }"
                            "QPushButton { font-size: 12px; }");
    return sheet;
}

// The four video-search mode buttons share one look. ADD FOLDER is not checkable, so it shows
// the checked look while it is held down instead.
const QString k_vs_mode_sheet =
    QStringLiteral("QPushButton { background-color: #2a2a2a; color: #fff; border: 1px solid #555;"
                   " border-radius: 3px; font-size: 8px; font-weight: bold; padding: 2px;"
                   " min-width: 50px; min-height: 22px; max-height: 22px; }"
                   "QPushButton:hover { background-color: #3a3a3a; }"
                   "QPushButton:checked, QPushButton[checkable=\"false\"]:pressed"
                   " { background-color: #00a8cc; border: 2px solid #fff; }");

// The parent owns the button. The object name is a hook for style sheet rules and is not unique:
// several buttons are called "arrow_btn", so findChild by that name cannot tell them apart.
QPushButton* make_button(const QString& text, QWidget* parent,
                         const QString& object_name = QString()) {
    auto* button = new QPushButton(text, parent);
    if (!object_name.isEmpty()) button->setObjectName(object_name);
    return button;
}

QLineEdit* make_search_box(const QString& placeholder, QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setPlaceholderText(placeholder);
    box->setClearButtonEnabled(true);
    return box;
}

// Both history lists carry the same object name, so one style rule covers the two. The minimum
// height keeps a strip of entries visible when the splitter is squeezed.
QListWidget* make_history_list(QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QStringLiteral("history_list"));
    list->setMinimumHeight(40);
    return list;
}

} // namespace

// Builds the window from top to bottom and wires it at the end. Widgets get Qt parents that own
// them, so the members set here are plain pointers for other methods to use and must not be
// deleted by hand. Code that reads those members has to run after this method, or test them for
// null.
void MainWindow::_setup_ui() {
    crash_protect(this, "_setup_ui", [&] {
        install_accessible_buttons();
        auto* central = new QWidget(this);
        setCentralWidget(central);
        auto* main_layout = new QVBoxLayout(central);
        main_layout->setSpacing(3);
        main_layout->setContentsMargins(3, 3, 3, 3);

        // --- menus ---
        // The remote-karaoke entries are connected by _init_remote_karaoke.
        menu_bar = menuBar();
        QMenu* main_menu = menu_bar->addMenu(QStringLiteral("MENU"));
        // The actions are kept in members because their connections are made in another method.
        // The Help entries need no member, as they are connected on the spot.
        _menu_login_action = main_menu->addAction(QStringLiteral("Login..."));
        _menu_session_action = main_menu->addAction(QStringLiteral("Tablet link..."));
        _menu_qr_action = main_menu->addAction(QStringLiteral("QR on external screen"));
        _menu_qr_action->setCheckable(true);
        main_menu->addSeparator();
        _menu_logout_action = main_menu->addAction(QStringLiteral("Log out"));

        QMenu* help_menu = menu_bar->addMenu(QStringLiteral("Help"));
        // The lambda drops the checked flag that triggered carries, and passing this as context
        // ends the connection when the window is destroyed.
        connect(help_menu->addAction(QString::fromUtf8("🔄 Update YouTube")), &QAction::triggered,
                this, [this] { _update_ytdlp(); });
        help_menu->addSeparator();
        connect(help_menu->addAction(QStringLiteral("About")), &QAction::triggered, this,
                [this] { _show_about(); });

        QMenu* skin_menu = menu_bar->addMenu(QStringLiteral("Skin"));
        // Entries in the skin table's order, four to a group.
        using SkinSetter = void (MainWindow::*)();
        // Position is the link between the two lists: table entry i gets setter i. A skin inserted
        // into the middle of the table needs its setter at the same place here, or the entries
        // after it would show one name and apply another skin.
        const SkinSetter skin_setters[] = {
            &MainWindow::_set_skin_dark,     &MainWindow::_set_skin_light,
            &MainWindow::_set_skin_cdplayer, &MainWindow::_set_skin_dominican,
            &MainWindow::_set_skin_prodj,    &MainWindow::_set_skin_glass,
            &MainWindow::_set_skin_minimal,  &MainWindow::_set_skin_hybrid,
            &MainWindow::_set_skin_neon,     &MainWindow::_set_skin_purple,
            &MainWindow::_set_skin_sunset,   &MainWindow::_set_skin_arctic};
        const std::vector<SkinInfo>& skins = skin_table();
        // The loop stops at the shorter list, so a table entry without a setter gets no menu entry
        // instead of reading past the array.
        for (size_t i = 0; i < skins.size() && i < std::size(skin_setters); ++i) {
            // With twelve entries the separators come before indexes 4 and 8; the test on i keeps
            // one from opening the menu.
            if (i > 0 && i % 4 == 0) skin_menu->addSeparator();
            QAction* action = skin_menu->addAction(skins[i].menu_text);
            const SkinSetter setter = skin_setters[i];
            connect(action, &QAction::triggered, this, [this, setter] { (this->*setter)(); });
        }

        // --- top row: deck A, mixer, deck B ---
        top_widget = new QWidget(central);
        // This cap overrides the stretch factors given to the main layout. With 1000 px to share
        // at 3 to 7, the top row would get 300 but stops at 275 and the bottom row takes the rest;
        // with 800 px it gets 240 and the cap does not matter.
        top_widget->setMaximumHeight(275);
        auto* top_layout = new QHBoxLayout(top_widget);
        top_layout->setSpacing(3);
        top_layout->setContentsMargins(0, 0, 0, 0);

        // Connects one deck's signals to the handlers shared by both decks. The number n must be
        // the one the DeckWidget was built with, since it tells the handler which deck spoke. The
        // inner lambdas copy n, because the parameter is gone by the time a signal fires.
        // deck->wave is used without a test, so the DeckWidget constructor must have created it.
        auto wire_deck = [this](DeckWidget* deck, int n) {
            connect(deck, &DeckWidget::play_pressed, this, [this, n] { _manual_play(n); });
            connect(deck, &DeckWidget::cue_pressed, this, [this, n] { _cue(n); });
            connect(deck, &DeckWidget::stop_pressed, this, [this, n] { _stop_deck(n); });
            // Rewind and forward share one handler and differ in the sign of the offset.
            connect(deck, &DeckWidget::rew_pressed, this, [this, n] { _seek_deck(n, -5.0); });
            connect(deck, &DeckWidget::forw_pressed, this, [this, n] { _seek_deck(n, 5.0); });
            connect(deck->wave, &MiniWaveform::seek_requested, this,
                    [this, n](double ratio) { _seek_deck_to_ratio(n, ratio); });
            connect(deck, &DeckWidget::file_dropped, this,
                    [this, n](const QString& path) { _handle_deck_drop(n, path); });
            // These two connect straight to the handler without n, so the handler receives nothing
            // beyond what the signal itself carries.
            connect(deck, &DeckWidget::pitch_changed, this, &MainWindow::_on_deck_pitch_changed);
            connect(deck, &DeckWidget::vinyl_clicked, this, &MainWindow::_on_vinyl_sound);
        };

        deck_a = new DeckWidget(1, top_widget);
        wire_deck(deck_a, 1);
        // The row is shared 2 to 1 to 2. In a 1200 px window, 6 px of margins and 6 px of gaps
        // leave 1188, so each deck gets about 475 and the mixer about 238, as far as their minimum
        // sizes allow.
        top_layout->addWidget(deck_a, 2);

        mixer = new MixerWidget(top_widget);
        connect(mixer, &MixerWidget::crossfader_moved, this, &MainWindow::_on_crossfade);
        connect(mixer, &MixerWidget::background_changed, this, &MainWindow::_on_background_changed);
        // Without a stored image path the mixer keeps the background it was built with.
        if (config && !config->background_image.isEmpty())
            mixer->set_background(config->background_image);
        top_layout->addWidget(mixer, 1);

        deck_b = new DeckWidget(2, top_widget);
        wire_deck(deck_b, 2);
        top_layout->addWidget(deck_b, 2);
        main_layout->addWidget(top_widget, 3);

        // --- bottom row ---
        bottom_widget = new QWidget(central);
        auto* bottom_layout = new QHBoxLayout(bottom_widget);
        bottom_layout->setSpacing(3);
        bottom_layout->setContentsMargins(0, 0, 0, 0);

        // Left column: DJ PLAYLIST over DJ HISTORY.
        auto* dj_splitter = new QSplitter(Qt::Vertical, bottom_widget);

        // A splitter takes in a child created with it as parent, so the box already belongs to it;
        // the addWidget calls further down settle the order.
        auto* dj_box = new QGroupBox(QStringLiteral("DJ PLAYLIST"), dj_splitter);
        dj_box->setObjectName(QStringLiteral("bottom_panel"));
        auto* dj_layout = new QVBoxLayout(dj_box);
        dj_layout->setSpacing(3);

        auto* dj_buttons = new QHBoxLayout();
        btn_add_dj =
            make_button(QStringLiteral("DJ SET: OFF"), dj_box, QStringLiteral("dj_set_btn"));
        // Checkable, so the button itself holds the on or off state. It starts unchecked to agree
        // with the OFF in its text; code that changes one has to change the other.
        btn_add_dj->setCheckable(true);
        btn_add_dj->setChecked(false);
        btn_add_dj->setToolTip(QStringLiteral(
            "DJ SET ON: turns Auto DJ on and plays 3 random MP3s from each subfolder chosen with "
            "Add Set (no order; no repeat within the set cycle)."));
        auto_dj_btn =
            make_button(QStringLiteral("AUTO DJ: OFF"), dj_box, QStringLiteral("auto_dj_btn"));
        auto_dj_btn->setCheckable(true);
        btn_auto_mix =
            make_button(QStringLiteral("AUTO MIX"), dj_box, QStringLiteral("auto_mix_btn"));
        btn_auto_mix->setToolTip(QString());
        // AUTO MIX is not checkable: each click is a single request, with no state left on the
        // button.
        connect(btn_auto_mix, &QPushButton::clicked, this, &MainWindow::_auto_mix);
        dj_buttons->addWidget(btn_add_dj);
        dj_buttons->addWidget(auto_dj_btn);
        dj_buttons->addWidget(btn_auto_mix);
        dj_layout->addLayout(dj_buttons);

        dj_search = make_search_box(QStringLiteral("Search playlist..."), dj_box);
        dj_layout->addWidget(dj_search);

        dj_list = new DjListView(dj_box);
        // With no root decoration and no indentation the tree view reads as a flat list.
        dj_list->setRootIsDecorated(false);
        dj_list->setIndentation(0);
        dj_list->setSelectionMode(QAbstractItemView::SingleSelection);
        // The view measures one row and assumes the rest are equally high, which keeps long
        // playlists quick to lay out. A row of another height would be drawn wrongly.
        dj_list->setUniformRowHeights(true);
        dj_list->setColumnWidth(0, 200);
        dj_list->setColumnWidth(1, 42);
        dj_list->setColumnWidth(2, 42);
        // A header that cannot be set up is logged and left as it is; the playlist is still added
        // to the layout below.
        try {
            QHeaderView* header = dj_list->header();
            // Left on, stretching would widen the last column to fill the view and override its 42
            // px.
            header->setStretchLastSection(false);
            header->setSectionsMovable(false);
            // The operator can drag the first column's edge, while the two narrow ones stay at the
            // width set above. Setting a mode by index needs that section to exist, so DjListView
            // must already have its three columns here.
            header->setSectionResizeMode(0, QHeaderView::Interactive);
            header->setSectionResizeMode(1, QHeaderView::Fixed);
            header->setSectionResizeMode(2, QHeaderView::Fixed);
            // The minimum has to stay at or below 42, or the two fixed columns could not keep
            // their width.
            header->setMinimumSectionSize(36);
        } catch (const std::exception& e) {
            console_log(QStringLiteral("[DJ LIST] header: ") + QString::fromUtf8(e.what()));
        }
        dj_layout->addWidget(dj_list);

        auto* dj_controls = new QHBoxLayout();
        btn_dj_up = make_button(QStringLiteral("Up"), dj_box, QStringLiteral("arrow_btn"));
        btn_dj_down = make_button(QStringLiteral("Down"), dj_box, QStringLiteral("arrow_btn"));
        btn_clear_dj = make_button(QStringLiteral("Clear"), dj_box);
        btn_dj_delete = make_button(QStringLiteral("Delete"), dj_box, QStringLiteral("delete_btn"));
        dj_controls->addWidget(btn_dj_up);
        dj_controls->addWidget(btn_dj_down);
        dj_controls->addStretch();
        dj_controls->addWidget(btn_clear_dj);
        dj_controls->addWidget(btn_dj_delete);
        dj_layout->addLayout(dj_controls);

        auto* dj_history_box = new QGroupBox(QStringLiteral("DJ HISTORY"), dj_splitter);
        dj_history_box->setObjectName(QStringLiteral("history_box"));
        auto* dj_history_layout = new QVBoxLayout(dj_history_box);
        dj_history_layout->setSpacing(2);
        dj_history_list = make_history_list(dj_history_box);
        dj_history_layout->addWidget(dj_history_list);

        // Adding a widget that is already in the splitter moves it to the end, so these two calls
        // fix the playlist above the history.
        dj_splitter->addWidget(dj_box);
        dj_splitter->addWidget(dj_history_box);
        // Sizes act as proportions of the space at hand: 250 to 100 in a 700 px column gives 500
        // to the playlist and 200 to the history.
        dj_splitter->setSizes({250, 100});
        // The three bottom columns share the width 1 to 2 to 1. In a 1200 px window 1188 px remain
        // after margins and gaps, so the sides get 297 each and the centre 594, which the library
        // and the video search then halve.
        bottom_layout->addWidget(dj_splitter, 1);

        // Centre column: LOCAL LIBRARY beside VIDEO SEARCH.
        auto* centre = new QWidget(bottom_widget);
        auto* centre_layout = new QHBoxLayout(centre);
        centre_layout->setSpacing(3);
        centre_layout->setContentsMargins(0, 0, 0, 0);

        auto* library_box = new QGroupBox(QStringLiteral("LOCAL LIBRARY"), centre);
        library_box->setObjectName(QStringLiteral("bottom_panel"));
        // A widget's own sheet wins over the window's where they conflict, so this 12 px type
        // holds when _apply_skin replaces the window sheet. The skin code does not restyle this
        // box, so setting it once is enough.
        library_box->setStyleSheet(bottom_group_sheet(QStringLiteral("QTreeWidget"), false));
        auto* library_layout = new QVBoxLayout(library_box);
        library_layout->setSpacing(3);

        auto* library_search = new QHBoxLayout();
        local_search_box = make_search_box(QStringLiteral("Search local files..."), library_box);
        btn_local_search = make_button(QStringLiteral("Search"), library_box);
        btn_local_back = make_button(QString::fromUtf8("◀"), library_box);
        btn_local_back->setFixedWidth(32);
        btn_local_back->setToolTip(QStringLiteral("Back"));
        btn_local_fwd = make_button(QString::fromUtf8("▶"), library_box);
        btn_local_fwd->setFixedWidth(32);
        btn_local_fwd->setToolTip(QStringLiteral("Forward"));
        library_search->addWidget(local_search_box);
        library_search->addWidget(btn_local_search);
        library_search->addWidget(btn_local_back);
        library_search->addWidget(btn_local_fwd);
        library_layout->addLayout(library_search);

        local_tree = new QTreeWidget(library_box);
        local_tree->setHeaderLabels({QStringLiteral("Library"), QStringLiteral("Artist"),
                                     QStringLiteral("BPM"), QStringLiteral("Key"),
                                     QStringLiteral("Time")});
        // One width for each of the five labels above. A new column needs a label, a width and a
        // higher loop bound together.
        const int library_widths[] = {220, 90, 55, 55, 55};
        for (int column = 0; column < 5; ++column)
            local_tree->setColumnWidth(column, library_widths[column]);
        local_tree->setIndentation(20);
        library_layout->addWidget(local_tree);

        // Two rows of two: in a 1200 px window the column is too narrow for four in a row.
        auto* library_buttons = new QGridLayout();
        // Despite its name, btn_add_files is the Add Set button, which chooses folders for DJ SET;
        // btn_add_folder is the separate Add Folder button.
        btn_add_files = make_button(QStringLiteral("Add Set"), library_box);
        btn_add_files->setToolTip(QStringLiteral(
            "Choose folders for DJ SET. When DJ SET is ON, Auto DJ plays 3 random MP3s from each "
            "subfolder."));
        btn_add_folder = make_button(QStringLiteral("Add Folder"), library_box);
        btn_refresh_lib = make_button(QStringLiteral("Refresh"), library_box);
        btn_refresh_lib->setToolTip(QStringLiteral("Verificar archivos activos"));
        btn_add_url =
            make_button(QStringLiteral("ADD URL"), library_box, QStringLiteral("karaoke_next"));
        library_buttons->addWidget(btn_add_files, 0, 0);
        library_buttons->addWidget(btn_add_folder, 0, 1);
        library_buttons->addWidget(btn_refresh_lib, 1, 0);
        library_buttons->addWidget(btn_add_url, 1, 1);
        library_layout->addLayout(library_buttons);
        centre_layout->addWidget(library_box, 1);

        auto* video_box = new QGroupBox(QStringLiteral("VIDEO SEARCH"), centre);
        video_box->setObjectName(QStringLiteral("bottom_panel"));
        // Same sheet as the library box, but for a table and with the rule for header sections
        // added.
        video_box->setStyleSheet(bottom_group_sheet(QStringLiteral("QTableWidget"), true));
        auto* video_layout = new QVBoxLayout(video_box);
        video_layout->setSpacing(3);

        auto* video_search = new QHBoxLayout();
        yt_search_box = make_search_box(QStringLiteral("Search videos..."), video_box);
        btn_yt_search =
            make_button(QStringLiteral("Search"), video_box, QStringLiteral("youtube_btn"));
        video_search->addWidget(yt_search_box);
        video_search->addWidget(btn_yt_search);
        video_layout->addLayout(video_search);

        // Starts with no rows, just the two columns that the labels below name.
        yt_table = new QTableWidget(0, 2, video_box);
        yt_table->setHorizontalHeaderLabels({QStringLiteral("Thumb"), QStringLiteral("Title")});
        yt_table->setSelectionMode(QAbstractItemView::SingleSelection);
        // Together with single selection this makes a click on either cell select one whole
        // result.
        yt_table->setSelectionBehavior(QAbstractItemView::SelectRows);
        yt_table->setColumnWidth(0, 60);
        yt_table->setColumnWidth(1, 400);
        // The icon fits the cell set around it: 50 px in a 60 px column and 37 px in a 45 px row.
        // A larger thumbnail needs both of those raised too.
        yt_table->setIconSize(QSize(50, 37));
        yt_table->verticalHeader()->setDefaultSectionSize(45);
        video_layout->addWidget(yt_table);

        auto* mode_row = new QHBoxLayout();
        mode_row->setSpacing(4);
        mode_row->addStretch();
        btn_vs_add_folder = make_button(QStringLiteral("ADD FOLDER"), video_box);
        btn_vs_add_folder->setToolTip(
            QStringLiteral("Add a folder with local karaoke / audio files"));
        btn_vs_local = make_button(QStringLiteral("LOCAL"), video_box);
        // The mode buttons are not joined in a button group, so Qt does not uncheck one when
        // another is pressed. Any rule about which modes exclude each other has to be kept by
        // their handlers.
        btn_vs_local->setCheckable(true);
        btn_vs_local->setToolTip(
            QStringLiteral("Search local files from folders added with ADD FOLDER"));
        btn_vs_karaoke = make_button(QStringLiteral("KARAOKE"), video_box);
        btn_vs_karaoke->setCheckable(true);
        btn_vs_karaoke->setToolTip(
            QStringLiteral("YouTube search in karaoke mode (adds 'karaoke' to the query)"));
        btn_vs_preview = make_button(QStringLiteral("PREVIEW"), video_box);
        btn_vs_preview->setCheckable(true);
        btn_vs_preview->setToolTip(QStringLiteral(
            "ON + PLAY on the opposite deck: mixer shows that deck video at normal speed.\n"
            "External screen unchanged. Use CUE/Play on the deck as usual."));
        for (QPushButton* button :
             {btn_vs_add_folder, btn_vs_local, btn_vs_karaoke, btn_vs_preview}) {
            // 56 x 28 (the sheet says so, as a skin's polish would reset a size set here);
            // "ADD FOLDER" is wider, as its 8 px bold text needs.
            button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            // The 56 x 28 comes from the box model: 50 px of content plus 2 px of padding and 1 px
            // of border on each side is 56, and 22 px plus the same is 28.
            button->setStyleSheet(k_vs_mode_sheet);
            mode_row->addWidget(button);
        }
        // setStyleSheet replaces the sheet given in the loop, so the shared part is repeated in
        // front. Of two equal rules the later wins, so min-width becomes 62 and the button 68 px
        // wide with padding and border.
        btn_vs_add_folder->setStyleSheet(k_vs_mode_sheet +
                                         QStringLiteral("QPushButton { min-width: 62px; }"));
        // With the stretch before the buttons, this one keeps them centred in the row.
        mode_row->addStretch();
        video_layout->addLayout(mode_row);
        connect(btn_vs_preview, &QPushButton::clicked, this,
                &MainWindow::_video_search_toggle_preview);

        // These values describe the same state as the buttons just built, all unchecked, and are
        // in place before _connect_video_search runs below. A null config gives an empty folder
        // list.
        video_search_folders = config ? config->video_search_folders() : QStringList();
        video_search_local_mode = false;
        // first() must not be called on an empty list, hence the test; with no folders the current
        // directory is an empty string.
        _vs_local_current_dir =
            video_search_folders.isEmpty() ? QString() : video_search_folders.first();
        video_search_karaoke_mode = false;
        mixer_preview_mode = false;

        centre_layout->addWidget(video_box, 1);
        bottom_layout->addWidget(centre, 2);

        // Right column: the karaoke queue and the FX Zone.
        right_tabs = new QTabWidget(bottom_widget);
        right_tabs->setObjectName(QStringLiteral("right_tabs"));

        auto* karaoke_tab = new QWidget(right_tabs);
        karaoke_tab->setObjectName(QStringLiteral("karaoke_tab"));
        auto* karaoke_tab_layout = new QVBoxLayout(karaoke_tab);
        karaoke_tab_layout->setSpacing(3);
        karaoke_tab_layout->setContentsMargins(0, 0, 0, 0);
        auto* karaoke_splitter = new QSplitter(Qt::Vertical, karaoke_tab);
        // Lets the operator drag either pane down to nothing, so the queue or the history can have
        // the whole column.
        karaoke_splitter->setChildrenCollapsible(true);

        // Kept in a member because _apply_karaoke_fx_skin gives this box its own sheet with each
        // skin.
        karaoke_panel = new QGroupBox(QStringLiteral("KARAOKE QUEUE"), karaoke_splitter);
        karaoke_panel->setObjectName(QStringLiteral("karaoke_panel"));
        auto* queue_layout = new QVBoxLayout(karaoke_panel);
        auto* singer_row = new QHBoxLayout();
        singer_name = new QLineEdit(karaoke_panel);
        singer_name->setPlaceholderText(QStringLiteral("Singer name..."));
        btn_add_singer =
            make_button(QStringLiteral("Add"), karaoke_panel, QStringLiteral("add_singer_btn"));
        singer_row->addWidget(singer_name);
        singer_row->addWidget(btn_add_singer);
        queue_layout->addLayout(singer_row);

        karaoke_list = new QListWidget(karaoke_panel);
        karaoke_list->setSpacing(2);
        // This also sets a floor for the whole right column. Its share of a 1200 px window is
        // about 297 px, so the limit begins to matter in narrower windows.
        karaoke_list->setMinimumWidth(250);
        queue_layout->addWidget(karaoke_list);

        auto* queue_controls = new QHBoxLayout();
        btn_k_up = make_button(QStringLiteral("Up"), karaoke_panel, QStringLiteral("arrow_btn"));
        btn_k_down =
            make_button(QStringLiteral("Down"), karaoke_panel, QStringLiteral("arrow_btn"));
        btn_k_delete =
            make_button(QStringLiteral("Delete"), karaoke_panel, QStringLiteral("delete_btn"));
        btn_pitch_minus =
            make_button(QString::fromUtf8("−"), karaoke_panel, QStringLiteral("arrow_btn"));
        btn_pitch_minus->setFixedWidth(36);
        btn_pitch_minus->setToolTip(QStringLiteral("Bajar medio tono (0.5)"));
        lbl_karaoke_pitch = new QLabel(QStringLiteral("Tone: 0"), karaoke_panel);
        lbl_karaoke_pitch->setAlignment(Qt::AlignCenter);
        // Room for short changes of the text, so the minus button does not shift sideways as the
        // tone value grows by a character.
        lbl_karaoke_pitch->setMinimumWidth(56);
        lbl_karaoke_pitch->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: bold;"));
        btn_pitch_plus =
            make_button(QStringLiteral("+"), karaoke_panel, QStringLiteral("arrow_btn"));
        btn_pitch_plus->setFixedWidth(36);
        btn_pitch_plus->setToolTip(QStringLiteral("Subir medio tono (0.5)"));
        queue_controls->addWidget(btn_k_up);
        queue_controls->addWidget(btn_k_down);
        queue_controls->addWidget(btn_k_delete);
        queue_controls->addStretch();
        queue_controls->addWidget(btn_pitch_minus);
        queue_controls->addWidget(lbl_karaoke_pitch);
        queue_controls->addWidget(btn_pitch_plus);
        queue_layout->addLayout(queue_controls);

        auto* karaoke_history_box =
            new QGroupBox(QStringLiteral("KARAOKE HISTORY"), karaoke_splitter);
        karaoke_history_box->setObjectName(QStringLiteral("history_box"));
        auto* karaoke_history_layout = new QVBoxLayout(karaoke_history_box);
        karaoke_history_layout->setSpacing(2);
        karaoke_history_list = make_history_list(karaoke_history_box);
        karaoke_history_layout->addWidget(karaoke_history_list);

        karaoke_splitter->addWidget(karaoke_panel);
        karaoke_splitter->addWidget(karaoke_history_box);
        // The stretch factors lean later changes of height towards the queue; the sizes below set
        // the opening split, which is 320 to 100 whatever the factors are.
        karaoke_splitter->setStretchFactor(0, 4);
        karaoke_splitter->setStretchFactor(1, 1);
        karaoke_splitter->setSizes({320, 100});
        karaoke_tab_layout->addWidget(karaoke_splitter);
        right_tabs->addTab(karaoke_tab, QString::fromUtf8("🎤 Karaoke"));

        // The FX Zone is optional. If its constructor throws, the console still opens, with a
        // plain label in that tab so the tab row looks the same.
        try {
            super_dj = new SuperDJWidget(right_tabs, config.get());
            // Borrowed from super_dj, which owns it, so the two pointers have to be set and
            // cleared together.
            btn_screen = super_dj->btn_screen;
            right_tabs->addTab(super_dj, QString::fromUtf8("🎛️ FX Zone"));
        } catch (const std::exception& e) {
            console_log(QString::fromUtf8("[UI] SuperDJ falló, continuando sin él: ") +
                        QString::fromUtf8(e.what()) + QLatin1Char('\n') + capture_trace());
            // Null is how the rest of the window learns that there is no FX Zone: _watch_players
            // and _apply_karaoke_fx_skin both test for it, and so does the wiring just below.
            super_dj = nullptr;
            btn_screen = nullptr;
            auto* fx_fallback = new QLabel(right_tabs);
            fx_fallback->setTextFormat(Qt::PlainText);
            fx_fallback->setText(QStringLiteral("FX Zone no disponible"));
            right_tabs->addTab(fx_fallback, QString::fromUtf8("🎛️ FX Zone"));
        }
        // Wiring has its own handler, apart from construction. A failure here is logged and leaves
        // the tab in place, but the connections after the failing one are not made.
        if (super_dj) {
            try {
                connect(super_dj, &SuperDJWidget::screen_toggle, this,
                        &MainWindow::_toggle_screen_visibility);
                connect(super_dj, &SuperDJWidget::master_volume_changed, this,
                        [this](int value) { _on_master_volume(value); });
                connect(super_dj, &SuperDJWidget::sample_rec_pressed, this,
                        &MainWindow::_sample_rec);
                connect(super_dj, &SuperDJWidget::sample_stop_pressed, this,
                        &MainWindow::_sample_stop);
                connect(super_dj, &SuperDJWidget::sample_play_pressed, this,
                        &MainWindow::_sample_play_toggle);
                connect(super_dj, &SuperDJWidget::talk_toggled, this, &MainWindow::_on_talk_over);
                connect(super_dj, &SuperDJWidget::camera_mode_changed, this,
                        &MainWindow::_on_camera_mode_changed);
                connect(super_dj, &SuperDJWidget::keyboard_toggled, this,
                        &MainWindow::_on_keyboard_toggled);
            } catch (const std::exception& e) {
                console_log(QStringLiteral("[UI] SuperDJ signals: ") + QString::fromUtf8(e.what()));
            }
        }
        bottom_layout->addWidget(right_tabs, 1);

        // Seven parts against the top row's three, plus whatever that row gives up at its height
        // cap.
        main_layout->addWidget(bottom_widget, 7);

        // statusBar creates the bar on its first call. _watch_players and _pick_skin test status
        // before writing to it, so they stay silent if they run before this point.
        status = statusBar();
        status->showMessage(QStringLiteral("Ready"));

        // Deck A is lit at the start, and one deck at a time carries the mark, as _apply_skin also
        // keeps it.
        deck_a->set_active(true);
        deck_b->set_active(false);

        // These calls come last because the widgets above exist by now and super_dj and btn_screen
        // have their final values, null included. _load_histories and _load_library each follow
        // the connect call of their own area; keep that order, so that whatever it wires is in
        // place before entries arrive.
        _connect_dj_playlist();
        _connect_playlist_prefetch();
        _connect_auto_dj();
        _connect_refill();
        _connect_dj_set();
        _connect_histories();
        _connect_video_search();
        _load_histories();
        _connect_library();
        _connect_add_url();
        _load_library();
        _connect_karaoke_queue();
    });
}

// Any number other than 2 gives deck A, so a wrong number does not show up as null. The result is
// null while that deck has not been built, which is why _watch_players tests it before adding a
// note.
DeckWidget* MainWindow::deck_panel(int deck_num) const {
    return deck_num == 2 ? deck_b : deck_a;
}

// An empty result means that there is no mixer or no slider to read, which a caller can tell apart
// from a slider standing at 0. The value is the slider's own, without scaling.
std::optional<int> MainWindow::_crossfader_slider_value() const {
    if (!mixer || !mixer->cross) return std::nullopt;
    return mixer->cross->value();
}

} // namespace morvelin
