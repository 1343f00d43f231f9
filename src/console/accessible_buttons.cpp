#include "console/accessible_buttons.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPushButton>

namespace morvelin {

namespace {

// A button's text as shown, without the mnemonic marks.
QString plain_button_text(const QAbstractButton* button) {
    // "&&" shows one ampersand; a single one marks the mnemonic and is not shown.
    QString text = button->text();
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == QLatin1Char('&')) text.remove(i, 1);
    return text;
}

class AccessiblePushButton : public QAccessibleWidget {
public:
    explicit AccessiblePushButton(QPushButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QPushButton* button() const { return static_cast<QPushButton*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            // Qt's widget form would name a button after its group box's title.
            QString name = widget()->accessibleName();
            if (name.isEmpty()) name = plain_button_text(button());
            if (!name.isEmpty()) return name;
        }
        if (t == QAccessible::Accelerator) {
            const QKeySequence key = button()->shortcut();
            if (!key.isEmpty()) return key.toString(QKeySequence::NativeText);
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        QPushButton* b = button();
        if (b->isCheckable()) st.checkable = true;
        if (b->isChecked()) st.checked = true;
        if (b->isDown()) st.pressed = true;
        if (b->isDefault()) st.defaultButton = true;
        return st;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled())
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        names << QAccessibleWidget::actionNames();
        return names;
    }

    void doAction(const QString& action) override {
        if (!widget()->isEnabled()) return;
        if (action == toggleAction()) {
            // A click flips a checkable button and then sends `clicked`, which the console's
            // handlers listen to; flipping alone would leave the box checked and nothing done.
            button()->click();
        } else if (action == pressAction()) {
            button()->animateClick();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction() || action == toggleAction()) {
            const QKeySequence key = button()->shortcut();
            if (!key.isEmpty()) return {key.toString(QKeySequence::NativeText)};
        }
        return QAccessibleWidget::keyBindingsForAction(action);
    }
};

// Asked before Qt's own widget factory (the last installed is asked first); a button with a
// menu keeps Qt's form, which opens the menu.
QAccessibleInterface* push_button_factory(const QString& class_name, QObject* object) {
    if (class_name != QLatin1String("QPushButton")) return nullptr;
    auto* button = qobject_cast<QPushButton*>(object);
    if (!button || button->menu()) return nullptr;
    return new AccessiblePushButton(button);
}

} // namespace

void install_accessible_buttons() {
    QAccessible::installFactory(push_button_factory);
}

} // namespace morvelin
