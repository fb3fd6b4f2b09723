#pragma once
// Widgets the expert view's pages build alike: the table of what a page's work found or did,
// read only, a row at a time, and the note under a page that wraps across its width.

class QLabel;
class QTableWidget;
class QWidget;

// A table of `columns`, read only, selected by rows, without row heads, its last column
// stretching to the page's width.
QTableWidget *resultTable(QWidget *page, const char *objectName, int columns);
// Sets `label` in its page's face at `pointSize`, bold, with room for `lines` lines and `margin`
// pixels; called again when the page's font changes.
void setLargeFace(QLabel *label, const QWidget *page, int pointSize, int lines, int margin);
// A label that wraps its text across the page, whatever the length of its lines.
QLabel *pageNote(QWidget *page, const char *objectName);
