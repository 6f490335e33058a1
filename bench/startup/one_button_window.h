#pragma once

// The window of both baselines: one window of the main window's size with
// one button that has the focus.

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

inline void buildOneButtonWindow(QWidget& window, const char* title)
{
    window.setWindowTitle(title);
    window.setGeometry(100, 100, 400, 300);
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton("OK");
    layout->addWidget(button);
    button->setFocus();
}
