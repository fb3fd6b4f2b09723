// rv42ctl's output tables: aligned text, JSON or CSV, and the terminal width of a text.

#include "cli.h"

#include "csv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace cli {

// Turns one cell into the text that both the CSV lines and the aligned table print, so an invalid
// or null value becomes an empty field in either. The JSON branch goes around this and converts
// the variants directly.
QString cellText(const QVariant &cell)
{
    if (!cell.isValid() || cell.isNull())
        return {};
    return cell.toString();
}

QString csvLine(const QVariantList &cells)
{
    QStringList fields;
    for (const QVariant &cell : cells)
        fields.append(cellText(cell));
    return config::csvLine(fields);
}

// Counts UTF-16 units, not characters: a character outside the basic plane is two surrogates of
// one column each, so it also comes to 2.
int displayWidth(const QString &text)
{
    int width = 0;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        // East Asian wide characters take two columns on a terminal.
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3)
                          || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60)
                          || (u >= 0xFFE0 && u <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

// Pads by terminal columns, not by length: two wide characters padded to 6 get 2 spaces. Text
// already at or over the width comes back whole, never cut.
QString padded(const QString &text, int width)
{
    return text + QString(std::max(0, width - displayWidth(text)), QLatin1Char(' '));
}

void printTable(QTextStream &out, const Table &table, Format format, bool textHeader)
{
    switch (format) {
    case Format::Json: {
        QJsonArray rows;
        for (const QVariantList &row : table.rows) {
            QJsonObject o;
            // A row shorter than the columns leaves its last keys out of the object, and cells
            // beyond the columns are dropped.
            for (int i = 0; i < table.columns.size() && i < row.size(); ++i)
                o.insert(table.columns[i], QJsonValue::fromVariant(row[i]));
            rows.append(o);
        }
        out << QJsonDocument(rows).toJson(QJsonDocument::Indented);
        break;
    }
    case Format::Csv:
        // The header line is written whatever textHeader says, which counts for the text format
        // alone.
        out << csvLine(QVariantList(table.columns.cbegin(), table.columns.cend())) << "\r\n";
        for (const QVariantList &row : table.rows)
            out << csvLine(row) << "\r\n";
        break;
    case Format::Text: {
        // Widths need a full pass over the rows before the first line is printed. Without a header
        // they start at 0, so column names don't widen the columns.
        QVector<int> widths(table.columns.size(), 0);
        if (textHeader)
            for (int i = 0; i < table.columns.size(); ++i)
                widths[i] = displayWidth(table.columns[i]);
        for (const QVariantList &row : table.rows)
            for (int i = 0; i < row.size() && i < widths.size(); ++i)
                widths[i] = std::max(widths[i], displayWidth(cellText(row[i])));
        const auto line = [&](const QStringList &cells) {
            QString text;
            // Each cell but the last is padded to its column's width plus a gap of 2: a widest
            // cell of 5 makes the next column start at 7.
            for (int i = 0; i < cells.size(); ++i)
                text += i + 1 < cells.size() ? padded(cells[i], widths[i] + 2) : cells[i];
            out << text.trimmed() << "\n";
        };
        if (textHeader)
            line(table.columns);
        for (const QVariantList &row : table.rows) {
            QStringList cells;
            for (const QVariant &v : row)
                cells.append(cellText(v));
            line(cells);
        }
        break;
    }
    }
    out.flush();
}

} // namespace cli
