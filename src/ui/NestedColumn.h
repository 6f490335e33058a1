#pragma once

#include <QVector>

class QVBoxLayout;
class QWidget;

// Appends a run of widgets of known length to a vertical layout, as one
// column in the order given, grouped in nested containers so that no widget
// holds more than kFanOut of them. Qt 5 paints sibling widgets recursively,
// one set of stack frames per sibling: 32,000 buttons in one parent overflow
// an 8 MiB stack, 4,000 a 1 MiB one (the usual main-thread stack on
// Windows). The containers take no focus, have no margins and space their
// rows as the layout does, so the column looks the same as without them;
// each widget enters the window's focus chain as it is added, so Tab and the
// arrow keys move through the run in its order.
//
//   NestedColumn column(layout, ids.size());
//   for (const QString& id : ids)
//       column.add(new QPushButton(id));
//
// A run of at most kFanOut widgets goes into the layout itself.
class NestedColumn {
public:
    static constexpr int kFanOut = 64;

    // `count` widgets are to follow what `layout` (set on a widget) holds.
    NestedColumn(QVBoxLayout* layout, int count);

    // Appends `widget` below the one added before it; at most `count` times.
    void add(QWidget* widget);

private:
    // The layout each level is being filled in: [0] takes the widgets,
    // the last is the given layout; those between belong to containers.
    QVector<QVBoxLayout*> open_;
    int spacing_ = 0;
    int added_ = 0;
};
