/*
 * Builds the pages' read-only result table and wrapping note, and sets a label in a large bold
 * face.
 */
#include "pagewidgets.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

QTableWidget *resultTable(QWidget *page, const char *objectName, int columns)
{
    auto *table = new QTableWidget(0, columns, page);
    table->setObjectName(QString::fromLatin1(objectName));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

QLabel *pageNote(QWidget *page, const char *objectName)
{
    auto *label = new QLabel(page);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(true);
    // The width hint is ignored, so a long text wraps instead of widening the page.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

void setLargeFace(QLabel *label, const QWidget *page, int pointSize, int lines, int margin)
{
    QFont big = page->font();
    big.setPointSize(pointSize);
    big.setBold(true);
    label->setFont(big);
    // Two lines of 30 pixels and a margin of 8 give 68, so the height holds while the text is
    // shorter.
    label->setMinimumHeight(lines * QFontMetrics(big).lineSpacing() + margin);
}
