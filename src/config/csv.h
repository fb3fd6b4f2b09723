#pragma once
// CSV as the programs write it (RFC 4180): fields joined by commas, a field that holds a comma,
// a quote or a line break in quotes with its quotes doubled. rv42ctl's --csv tables and the
// commissioning record share it.

#include <QString>
#include <QStringList>

namespace config {

QString csvLine(const QStringList &fields);
// The fields of one line as csvLine writes it (no line break inside a field). `closed`, when
// given, tells whether every quoted field was closed: a line cut short inside one is not.
QStringList csvFields(const QString &line, bool *closed = nullptr);

} // namespace config
