#include "ui/NestedColumn.h"

#include <QVBoxLayout>
#include <QWidget>

NestedColumn::NestedColumn(QVBoxLayout* layout, int count)
    : spacing_(layout->spacing())
{
    // One level of containers for each factor of kFanOut the run needs.
    open_.append(layout);
    for (qint64 capacity = kFanOut; capacity < count; capacity *= kFanOut)
        open_.prepend(nullptr);
}

void NestedColumn::add(QWidget* widget)
{
    // Containers open top-down, before what goes into them, so that every
    // widget joins the focus chain after the one added before it.
    qint64 span = 1;
    for (int level = 0; level + 1 < open_.size(); ++level)
        span *= kFanOut;
    for (int level = open_.size() - 2; level >= 0; --level) {
        if (added_ % span == 0) {
            auto* container = new QWidget();
            auto* inner = new QVBoxLayout(container);
            inner->setContentsMargins(0, 0, 0, 0);
            inner->setSpacing(spacing_);
            open_[level + 1]->addWidget(container);
            open_[level] = inner;
        }
        span /= kFanOut;
    }
    open_[0]->addWidget(widget);
    ++added_;
}
