/*
 * Writes and parses comma-separated rows held in memory. csvLine makes one row; in the other
 * direction csvRows comes first, since it tells line ends inside quotes from those that end a row,
 * and csvFields then splits the text of one row. Both parsers scan once with an inside-quotes
 * flag.
 */
#include "csv.h"

namespace config {

QString csvLine(const QStringList &fields)
{
    QStringList out;
    for (QString t : fields) {
        if (t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('"')) || t.contains(QLatin1Char('\n'))
            || t.contains(QLatin1Char('\r'))) {
            t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            t = QLatin1Char('"') + t + QLatin1Char('"');
        }
        out.append(t);
    }
    return out.join(QLatin1Char(','));
}

QStringList csvFields(const QString &line, bool *closed)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // Looking one character ahead tells a doubled quote from a closing one; the second of
            // the pair is skipped so that it does not close the field.
            if (c == QLatin1Char('"') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                field.append(c);
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field.append(c);
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields.append(field);
            field.clear();
        } else {
            field.append(c);
        }
    }
    // No comma follows the last field: an empty line gives one empty field, and "a," gives two.
    fields.append(field);
    if (closed)
        *closed = !quoted;
    return fields;
}

QVector<CsvRow> csvRows(const QString &text)
{
    QVector<CsvRow> rows;
    qsizetype start = 0, line = 1, startLine = 1;
    bool quoted = false;
    // A quote opens or closes a quoted field, and a doubled quote inside one does both: the
    // count of quotes so far tells whether a line end is inside a field.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char('\n')) {
            if (!quoted) {
                qsizetype end = i;
                if (end > start && text.at(end - 1) == QLatin1Char('\r'))
                    --end;
                rows.append({text.mid(start, end - start), startLine, true});
                start = i + 1;
                startLine = line + 1;
            }
            ++line;
        }
    }
    if (start < text.size())
        rows.append({text.mid(start), startLine, false});
    return rows;
}

} // namespace config
