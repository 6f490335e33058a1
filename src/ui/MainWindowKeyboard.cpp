#include "ui/MainWindow.h"

#include "speech/NVDA.h"

#include <QKeyEvent>
#include <QPushButton>

namespace {

bool isReturnKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    QWidget* central = centralWidget();
    QWidget* focused = central ? central->focusWidget() : nullptr;
    // Modifiers and auto-repeat are deliberately not looked at: Ctrl+Down is
    // Down, and a held Escape first leaves a screen, then the program.
    const int key = event->key();

    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        auto* entry = qobject_cast<QPushButton*>(focused);
        if (current_screen != "main_menu" || !entry || !buttons.contains(entry)) {
            QMainWindow::keyPressEvent(event);
            return;
        }
        // Move from the selected index, not from the focused entry: Tab and
        // the mouse move the focus without selecting.
        const int last = buttons.size() - 1;
        const auto select = [this](int index) {
            current_option_index = index;
            buttons.at(index)->setFocus();
        };
        // The wrapping setting is read each time: the settings screen may
        // have changed it.
        if (key == Qt::Key_Up) {
            if (current_option_index > 0)
                select(current_option_index - 1);
            else if (settings.flag(SettingsRecord::kMenuWrappingEnabled))
                select(last);
        } else {
            if (current_option_index < last)
                select(current_option_index + 1);
            else if (settings.flag(SettingsRecord::kMenuWrappingEnabled))
                select(0);
        }
        event->accept();
        return;
    }

    if (isReturnKey(key)) {
        auto* button = qobject_cast<QPushButton*>(focused);
        // The widget this press was first delivered to; a field that already
        // acted on it (returnPressed) must not have the button that its
        // action just focused clicked as well.
        QObject* first_receiver = key_press_receiver.data();
        key_press_receiver.clear();
        if (!button) {
            QMainWindow::keyPressEvent(event);
            return;
        }
        if (first_receiver == button)
            button->click();
        event->accept();
        return;
    }

    if (key == Qt::Key_Escape) {
        event->accept();
        if (current_screen == "main_menu") {
            close_application();
        } else {
            nvda.message("Cancelled.");
            initUI();
        }
        return;
    }

    QMainWindow::keyPressEvent(event);
}

bool MainWindow::focusNextPrevChild(bool next)
{
    return QMainWindow::focusNextPrevChild(next);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The window filters the whole application (to learn where each Return
    // lands first) and the main-menu entries (whose own arrow-key handling
    // would move the focus like Tab); a press may pass here twice, once per
    // role, so nothing below may act twice on the same press.
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    auto* key_event = static_cast<QKeyEvent*>(event);
    const int key = key_event->key();

    if (isReturnKey(key) && watched->isWidgetType()) {
        // An unhandled press climbs from the widget it was sent to up through
        // its parents; only the first of them counts.
        auto* widget = static_cast<QWidget*>(watched);
        auto* recorded = qobject_cast<QWidget*>(key_press_receiver.data());
        if (!recorded || !widget->isAncestorOf(recorded))
            key_press_receiver = watched;
        return false;
    }

    if ((key == Qt::Key_Up || key == Qt::Key_Down) && buttons.contains(qobject_cast<QPushButton*>(watched))) {
        const bool was_accepted = key_event->isAccepted();
        key_event->accept();
        keyPressEvent(key_event);
        if (key_event->isAccepted())
            return true;
        // Handed on: let the entry and Qt treat it as usual.
        key_event->setAccepted(was_accepted);
        return false;
    }

    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::close_application()
{
    nvda.message("Exiting application.");
    close();
}
