#pragma once
// CSV as the programs write it (RFC 4180): fields joined by commas, a field that holds a comma,
// a quote or a line break in quotes with its quotes doubled. rv42ctl's --csv tables and the
// commissioning record share it.

#include <QString>
#include <QStringList>
#include <QVector>

namespace config {

QString csvLine(const QStringList &fields);
// The fields of one row as csvLine writes it (a line break inside a quoted field is part of
// it). `closed`, when given, tells whether every quoted field was closed: a row cut short inside
// one is not.
QStringList csvFields(const QString &line, bool *closed = nullptr);

// CSV text cut into its rows: at the line ends outside quotes, so that a field with a line break
// in it stays in its row. The CR of a CR LF is not part of the row.
struct CsvRow
{
    QString text;
    qsizetype line = 0; // the line it starts on, 1 for the first
    bool ended = false; // a line end follows it (false for a last row that stops short of one)
};
QVector<CsvRow> csvRows(const QString &text);

} // namespace config
