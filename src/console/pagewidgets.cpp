/*
 * Builds a page's read-only result table and wrapping note label, both owned by the page as their
 * Qt parent.
 */
#include "pagewidgets.h"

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
    // With the width hint ignored, a long text wraps in the space given instead of widening the
    // page.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}
