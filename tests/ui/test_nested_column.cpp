#include "ui/NestedColumn.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

// A long run of buttons in nested containers: no widget holds more than the
// fan-out, and the column looks and tabs as one column in the run's order.
class NestedColumnTest : public QObject {
    Q_OBJECT

private:
    static constexpr int kFanOut = NestedColumn::kFanOut;

    // The most children any widget in `root`'s tree has.
    static int mostChildren(const QWidget* root)
    {
        int most = 0;
        const QList<QWidget*> widgets = root->findChildren<QWidget*>() << const_cast<QWidget*>(root);
        for (const QWidget* widget : widgets)
            most = std::max(most, int(widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size()));
        return most;
    }

    // The widgets Tab reaches after `from`, in order, `count` of them.
    static QList<QWidget*> tabOrder(QWidget* from, int count)
    {
        QList<QWidget*> order;
        for (QWidget* widget = from->nextInFocusChain(); order.size() < count; widget = widget->nextInFocusChain()) {
            if (widget == from)
                break;
            if (widget->focusPolicy() & Qt::TabFocus)
                order << widget;
        }
        return order;
    }

private slots:
    void oneColumnInTheOrderGiven_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("fan-out") << kFanOut;
        QTest::newRow("fan-out plus one") << kFanOut + 1;
        QTest::newRow("fan-out squared") << kFanOut * kFanOut;
        QTest::newRow("fan-out squared plus one") << kFanOut * kFanOut + 1;
    }

    void oneColumnInTheOrderGiven()
    {
        QFETCH(int, count);

        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // Not the style's own, which a container's layout would have anyway.
        layout->setSpacing(3);
        auto* first = new QPushButton("first");
        layout->addWidget(first);
        QList<QWidget*> run;
        NestedColumn column(layout, count);
        for (int i = 0; i < count; ++i) {
            auto* button = new QPushButton(QString::number(i));
            column.add(button);
            run << button;
        }
        auto* last = new QPushButton("last");
        layout->addWidget(last);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();

        QVERIFY(mostChildren(&window) <= kFanOut + 2);
        // A short run stands in the layout itself, as if added one by one.
        if (count <= kFanOut) {
            QCOMPARE(layout->count(), count + 2);
            for (int i = 0; i < count; ++i)
                QCOMPARE(layout->itemAt(i + 1)->widget(), run.at(i));
        }

        // Tab goes through the run in order, then on to what followed it.
        QCOMPARE(tabOrder(first, count + 1), run + QList<QWidget*>{last});

        // Each row stands the layout's spacing below the one before it, as
        // wide as the column: the containers add no margins of their own.
        const QList<QWidget*> rows = QList<QWidget*>{first} + run + QList<QWidget*>{last};
        for (int i = 1; i < rows.size(); ++i) {
            const QRect above(rows.at(i - 1)->mapTo(&window, QPoint()), rows.at(i - 1)->size());
            const QRect row(rows.at(i)->mapTo(&window, QPoint()), rows.at(i)->size());
            QCOMPARE(row.top(), above.bottom() + 1 + layout->spacing());
            QCOMPARE(row.left(), above.left());
            QCOMPARE(row.width(), above.width());
        }
    }
};

QTEST_MAIN(NestedColumnTest)
#include "test_nested_column.moc"
