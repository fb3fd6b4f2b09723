#include "certificatepdf.h"

#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextTable>
#include <QTimeZone>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>

namespace certificate {

namespace {

// The time the certificate is dated: the run's end, or its start; a fixed time for a record
// with neither.
QDateTime certificateTime(const testplan::Record &r)
{
    if (r.end.isValid())
        return r.end.toUTC();
    if (r.start.isValid())
        return r.start.toUTC();
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc());
}

// QPdfWriter dates the file's information with the time it is written (/CreationDate
// (D:20270103200117Z), or with the local offset, +08'00'), and has no setter for it: the date
// is replaced in the bytes with the record's time, of the same length, so that no offset in the
// cross-reference table moves.
void dateFromRecord(QByteArray &pdf, const QDateTime &time)
{
    static const QRegularExpression date(QStringLiteral(R"(/CreationDate \(D:(\d{14})(Z|[+-]\d\d'\d\d')\))"));
    const QString head = QString::fromLatin1(pdf.left(4096));
    const QRegularExpressionMatch m = date.match(head);
    if (!m.hasMatch())
        return;
    const QByteArray digits = time.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    const QByteArray zone = m.captured(2) == QLatin1String("Z") ? QByteArray("Z") : QByteArray("+00'00'");
    pdf.replace(m.capturedStart(1), m.capturedLength(1) + m.capturedLength(2), digits + zone);
}

// Lays the whole document out again. After a change of format inside a table QTextDocument
// lays out only part of what follows it, and the blocks after a long table are left with no
// lines (a certificate of many pages ended with its steps: its outputs and its record's name
// were missing).
void layOutAgain(QTextDocument &doc)
{
    doc.markContentsDirty(0, doc.characterCount());
}

// The table of the steps: the one at the top level with a head row.
QTextTable *stepsTable(QTextDocument &doc)
{
    for (QTextFrame *child : doc.rootFrame()->childFrames())
        if (auto *table = qobject_cast<QTextTable *>(child); table && table->format().headerRowCount() > 0)
            return table;
    return nullptr;
}

// The rows of each step: its own row and the rows of its measurements and calibration under it
// (those span the three columns right of the first).
QVector<std::pair<int, int>> stepRows(QTextTable *table)
{
    QVector<std::pair<int, int>> steps;
    for (int row = table->format().headerRowCount(); row < table->rows(); ++row) {
        if (!steps.isEmpty() && table->columns() > 1 && table->cellAt(row, 1).columnSpan() > 1)
            steps.last().second = row;
        else
            steps.append({row, row});
    }
    return steps;
}

// Where a row's text begins and where it ends, in the document.
qreal rowTop(QAbstractTextDocumentLayout *layout, QTextTable *table, int row)
{
    qreal top = std::numeric_limits<qreal>::max();
    for (int column = 0; column < table->columns(); ++column)
        top = std::min(top, layout->blockBoundingRect(table->cellAt(row, column).firstCursorPosition().block()).top());
    return top;
}

qreal rowBottom(QAbstractTextDocumentLayout *layout, QTextTable *table, int row)
{
    qreal bottom = 0;
    for (int column = 0; column < table->columns(); ++column)
        bottom = std::max(bottom, layout->blockBoundingRect(table->cellAt(row, column).lastCursorPosition().block()).bottom());
    return bottom;
}

// A step's rows on one page where they fit in one: QTextDocument breaks a table between any two
// lines of text, and moves a row to the next page only where the row starts below the page's
// foot. So the row above a step that a page would cut grows at its foot until the step starts
// on the next page (under the table's head, repeated there); where the first step would be cut,
// the steps' heading starts the next page instead, with the table. A step taller than a page is
// left to break.
void keepStepsTogether(QTextDocument &doc)
{
    QTextTable *table = stepsTable(doc);
    if (!table)
        return;
    QAbstractTextDocumentLayout *layout = doc.documentLayout();
    const qreal pageHeight = doc.pageSize().height();
    const auto pageOf = [pageHeight](qreal y) { return int(std::floor(y / pageHeight)); };
    const qreal headHeight = rowBottom(layout, table, 0) - rowTop(layout, table, 0);
    // Above and below a row's text: its cell's padding and border, with room to spare.
    constexpr qreal Edge = 8;
    const QVector<std::pair<int, int>> steps = stepRows(table);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const auto [first, last] = steps[i];
        for (int attempt = 0; attempt < 4; ++attempt) {
            const qreal top = rowTop(layout, table, first) - Edge;
            const qreal bottom = rowBottom(layout, table, last) + Edge;
            if (pageOf(top) == pageOf(bottom) || bottom - top > pageHeight - headHeight - 4 * Edge)
                break;
            if (i == 0) {
                // The heading before the table starts a page, the table with it.
                QTextBlock heading;
                for (auto it = doc.rootFrame()->begin(); !it.atEnd() && it.currentFrame() != table; ++it)
                    if (it.currentBlock().isValid() && !it.currentBlock().text().isEmpty())
                        heading = it.currentBlock();
                if (heading.isValid()) {
                    QTextBlockFormat format;
                    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                    QTextCursor(heading).mergeBlockFormat(format);
                    layOutAgain(doc);
                }
                break;
            }
            const qreal more = (pageOf(top) + 1) * pageHeight - top + 2;
            // The row above grows down past the foot by its first cell, the step's number (one
            // short line). A cell holding more (a step's kind under its name) is left its own
            // padding: Qt keeps a cell's bottom padding clear at a page's foot, and would push
            // its second line over to the next page. The row's text stays at its top, where
            // a row broken across two pages is drawn right.
            const int above = first - 1;
            QVector<int> done;
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(above, column);
                if (done.contains(cell.firstPosition()))
                    continue;
                done.append(cell.firstPosition());
                QTextTableCellFormat format = cell.format().toTableCellFormat();
                if (column == 0) {
                    const qreal padding = format.hasProperty(QTextFormat::TableCellBottomPadding)
                                              ? format.bottomPadding()
                                              : table->format().cellPadding();
                    format.setBottomPadding(padding + more);
                }
                format.setVerticalAlignment(QTextCharFormat::AlignTop);
                cell.setFormat(format);
            }
            layOutAgain(doc);
        }
    }
}

// QTextDocument draws the centred cells of a table row that it breaks across two pages in the
// wrong place (over the next page's first row): such rows are set at the top of their cells.
// That moves no row, so the pages stay as they were laid out.
void topAlignRowsAcrossPages(QTextDocument &doc)
{
    const qreal pageHeight = doc.pageSize().height();
    QAbstractTextDocumentLayout *layout = doc.documentLayout();
    const auto pageOf = [pageHeight](qreal y) { return int(std::floor(y / pageHeight)); };
    const std::function<void(QTextFrame *)> walk = [&](QTextFrame *frame) {
        for (QTextFrame *child : frame->childFrames()) {
            if (auto *table = qobject_cast<QTextTable *>(child)) {
                for (int row = 0; row < table->rows(); ++row) {
                    bool across = false;
                    for (int column = 0; column < table->columns() && !across; ++column) {
                        const QTextTableCell cell = table->cellAt(row, column);
                        const QRectF first = layout->blockBoundingRect(cell.firstCursorPosition().block());
                        const QRectF last = layout->blockBoundingRect(cell.lastCursorPosition().block());
                        across = pageOf(first.top()) != pageOf(last.bottom() - 1);
                    }
                    for (int column = 0; across && column < table->columns(); ++column) {
                        QTextTableCell cell = table->cellAt(row, column);
                        QTextTableCellFormat format = cell.format().toTableCellFormat();
                        format.setVerticalAlignment(QTextCharFormat::AlignTop);
                        cell.setFormat(format);
                    }
                }
            }
            walk(child);
        }
    };
    walk(doc.rootFrame());
    layOutAgain(doc);
}

// One line of text, laid out once to be drawn on a page.
std::unique_ptr<QTextLayout> lineOfText(const QString &text, const QFont &font, QPaintDevice *device)
{
    auto layout = std::make_unique<QTextLayout>(text, font, device);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    line.setLineWidth(1e6);
    layout->endLayout();
    return layout;
}

// ---------------------------------------------------------------------------------------------
// The PDF's text layer

// The PDF engine tells the text that a glyph stands for (the font's ToUnicode map) by the lowest
// character that the font's own map gives that glyph. A CJK face gives one glyph to an
// ideograph and to its look-alike radical (入 U+5165 and ⼊ U+2F0A, 民 U+6C11 and ⺠ U+2EA0),
// and a Latin face one to a tab and a space: a copy of "工位" out of the PDF gives "⼯位".
// Of each face the certificate is set in, every character shown whose glyph the face also gives
// a character the certificate does not show is mapped back to that character; a character that
// two faces would map back differently is left alone.
std::map<char16_t, char16_t> charactersShown(const QString &shown, const QList<QRawFont> &fonts)
{
    QString everything;
    for (char32_t u = 1; u < 0x10000; ++u)
        everything += QChar(u >= 0xD800 && u < 0xE000 ? char16_t(0) : char16_t(u));
    std::set<char16_t> inText;
    for (const QChar c : shown)
        if (!c.isSurrogate())
            inText.insert(c.unicode());
    std::map<char16_t, char16_t> back;
    std::set<char16_t> unclear;
    for (const QRawFont &font : fonts) {
        const QList<quint32> glyphs = font.glyphIndexesForString(everything);
        if (glyphs.size() != everything.size())
            continue;
        std::map<quint32, char16_t> lowest;
        for (qsizetype i = 0; i < glyphs.size(); ++i)
            if (glyphs[i] != 0 && everything[i].unicode() != 0)
                lowest.emplace(glyphs[i], everything[i].unicode());
        for (const char16_t c : inText) {
            const quint32 glyph = glyphs[c - 1];
            const auto found = lowest.find(glyph);
            if (glyph == 0 || found == lowest.end() || found->second == c || inText.count(found->second))
                continue;
            const auto [at, added] = back.emplace(found->second, c);
            if (!added && at->second != c)
                unclear.insert(found->second);
        }
    }
    for (const char16_t u : unclear)
        back.erase(u);
    return back;
}

// The faces that the document and the lines drawn beside it are set in, as laid out.
void addFonts(const QTextLayout *layout, QList<QRawFont> &fonts)
{
    for (const QGlyphRun &run : layout->glyphRuns())
        if (!fonts.contains(run.rawFont()))
            fonts.append(run.rawFont());
}

// The entries of a ToUnicode map (Qt writes bfrange sections: "<first> <last> <character>" for
// a run of consecutive characters, "<first> <last> [<c1> <c2> ...]" otherwise), glyph by glyph.
std::optional<std::map<int, int>> readToUnicode(const QByteArray &cmap)
{
    static const QRegularExpression section(QStringLiteral(R"(beginbfrange\n(.*?)endbfrange)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression entry(QStringLiteral(R"(<([0-9A-Fa-f]{4})>\s*<([0-9A-Fa-f]{4})>\s*(?:<([0-9A-Fa-f]{4})>|\[([^\]]*)\]))"));
    static const QRegularExpression hex(QStringLiteral(R"(<([0-9A-Fa-f]{4})>)"));
    std::map<int, int> map;
    const QString text = QString::fromLatin1(cmap);
    for (auto s = section.globalMatch(text); s.hasNext();) {
        const QString body = s.next().captured(1);
        for (auto e = entry.globalMatch(body); e.hasNext();) {
            const QRegularExpressionMatch m = e.next();
            const int first = m.captured(1).toInt(nullptr, 16), last = m.captured(2).toInt(nullptr, 16);
            if (last < first)
                return std::nullopt;
            if (m.capturedLength(3) > 0) {
                for (int g = first, u = m.captured(3).toInt(nullptr, 16); g <= last; ++g, ++u)
                    map[g] = u;
            } else {
                int g = first;
                for (auto h = hex.globalMatch(m.captured(4)); h.hasNext() && g <= last; ++g)
                    map[g] = h.next().captured(1).toInt(nullptr, 16);
            }
        }
    }
    return map;
}

QByteArray hex4(int v)
{
    return QByteArray::number(v, 16).toUpper().rightJustified(4, '0');
}

// Each ToUnicode map in the file with the characters shown; the objects after one that grows or
// shrinks move in the cross-reference table with it. Nothing changes where nothing is to mend.
void mendToUnicode(QByteArray &pdf, const std::map<char16_t, char16_t> &back)
{
    if (back.empty())
        return;
    struct Edit
    {
        qsizetype at, length;
        QByteArray with;
    };
    QVector<Edit> edits;
    static const QByteArray cmapStart = "/CIDInit /ProcSet findresource begin\n";
    static const QRegularExpression lengthBefore(QStringLiteral(R"(<< /Length (\d+) >>\nstream\n$)"));
    for (qsizetype at = pdf.indexOf(cmapStart); at >= 0; at = pdf.indexOf(cmapStart, at + 1)) {
        const QString before = QString::fromLatin1(pdf.mid(std::max<qsizetype>(0, at - 64), std::min<qsizetype>(at, 64)));
        const QRegularExpressionMatch length = lengthBefore.match(before);
        if (!length.hasMatch())
            continue;
        const qsizetype size = length.captured(1).toLongLong();
        const QByteArray cmap = pdf.mid(at, size);
        if (!pdf.mid(at + size).startsWith("\nendstream"))
            continue;
        const qsizetype body = cmap.indexOf("endcodespacerange\n"), tail = cmap.lastIndexOf("endbfrange\n");
        std::optional<std::map<int, int>> map = readToUnicode(cmap);
        if (body < 0 || tail < 0 || !map)
            continue;
        bool mended = false;
        for (auto &[glyph, character] : *map)
            if (const auto found = back.find(char16_t(character)); found != back.end()) {
                character = found->second;
                mended = true;
            }
        if (!mended)
            continue;
        QByteArray entries;
        int inSection = 0;
        QByteArray section;
        const auto close = [&] {
            if (inSection)
                entries += QByteArray::number(inSection) + " beginbfchar\n" + section + "endbfchar\n";
            section.clear();
            inSection = 0;
        };
        for (const auto &[glyph, character] : *map) {
            section += '<' + hex4(glyph) + "> <" + hex4(character) + ">\n";
            if (++inSection == 100)
                close();
        }
        close();
        const QByteArray mendedMap = cmap.left(body + qsizetype(strlen("endcodespacerange\n"))) + entries
                                     + cmap.mid(tail + qsizetype(strlen("endbfrange\n")));
        const qsizetype lengthAt = at - (before.size() - length.capturedStart(1));
        edits.append({lengthAt, length.capturedLength(1), QByteArray::number(mendedMap.size())});
        edits.append({at, size, mendedMap});
    }
    if (edits.isEmpty())
        return;
    // The table's offsets and where it starts, as they were.
    static const QRegularExpression startxref(QStringLiteral(R"(startxref\n(\d+)\s*\n%%EOF\s*$)"));
    const QRegularExpressionMatch sx = startxref.match(QString::fromLatin1(pdf.right(64)));
    if (!sx.hasMatch())
        return;
    const qsizetype xref = sx.captured(1).toLongLong();
    const auto moved = [&edits](qsizetype offset) {
        qsizetype by = 0;
        for (const Edit &e : edits)
            if (e.at < offset)
                by += e.with.size() - e.length;
        return offset + by;
    };
    if (!pdf.mid(xref).startsWith("xref\n"))
        return;
    QByteArray out;
    out.reserve(pdf.size() + 4096);
    qsizetype from = 0;
    for (const Edit &e : edits) {
        out += pdf.mid(from, e.at - from);
        out += e.with;
        from = e.at + e.length;
    }
    out += pdf.mid(from);
    // "xref\n0 N\n" and N entries of 20 bytes: "0000012345 00000 n \n".
    qsizetype at = moved(xref) + 5;
    const qsizetype lineEnd = out.indexOf('\n', at);
    const QList<QByteArray> head = out.mid(at, lineEnd - at).trimmed().split(' ');
    if (head.size() != 2)
        return;
    const qsizetype count = head[1].toLongLong();
    at = lineEnd + 1;
    for (qsizetype i = 0; i < count; ++i, at += 20) {
        if (out.mid(at + 17, 1) != "n")
            continue;
        const qsizetype offset = out.mid(at, 10).toLongLong();
        out.replace(at, 10, QByteArray::number(qlonglong(moved(offset))).rightJustified(10, '0'));
    }
    const qsizetype numberAt = out.lastIndexOf("startxref\n") + 10;
    const qsizetype numberEnd = numberAt + sx.capturedLength(1);
    out.replace(numberAt, numberEnd - numberAt, QByteArray::number(qlonglong(moved(xref))));
    pdf = out;
}

} // namespace

QByteArray pdf(const testplan::Record &record, testplan::Language language, const QString &creator,
               testplan::IndexCheck::Verdict index)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString shown;
    QList<QRawFont> fonts;
    {
        QPdfWriter writer(&buffer);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(15, 14, 15, 14), QPageLayout::Millimeter));
        writer.setTitle(testplan::certificateTitle(record, language));
        writer.setCreator(creator);

        QTextDocument doc;
        QFont font;
        font.setFamilies(testplan::certificateFontFamilies());
        font.setPointSizeF(9.5);
        doc.setDefaultFont(font);
        // Laid out at 96 dpi whatever the screen's: the same lines and pages on every machine.
        QImage dpi(1, 1, QImage::Format_RGB32);
        dpi.setDotsPerMeterX(3780);
        dpi.setDotsPerMeterY(3780);
        doc.documentLayout()->setPaintDevice(&dpi);
        doc.setDocumentMargin(0);
        // Each page starts with a line naming the module and the plan, and the page's number.
        const QRectF body = writer.pageLayout().paintRect(QPageLayout::Inch);
        const qreal width = body.width() * 96;
        constexpr qreal HeadingBand = 30;
        doc.setPageSize(QSizeF(width, body.height() * 96 - HeadingBand));
        doc.setHtml(testplan::certificateHtml(record, language, index));
        layOutAgain(doc);
        keepStepsTogether(doc);
        topAlignRowsAcrossPages(doc);

        QFont small = font;
        small.setPointSizeF(7.5);
        const int pages = doc.pageCount();
        const auto heading = lineOfText(testplan::certificatePageHeading(record, language), small, &dpi);
        shown = doc.toPlainText() + heading->text();
        addFonts(heading.get(), fonts);
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
            addFonts(block.layout(), fonts);

        QPainter painter(&writer);
        const qreal scale = qreal(writer.logicalDpiX()) / 96;
        painter.scale(scale, scale);
        const QPen rule(QColor(0x9a, 0xa0, 0xa6), 0.75);
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                writer.newPage();
            const auto number = lineOfText(testplan::certificatePageNumber(page + 1, pages, language), small, &dpi);
            shown += number->text();
            addFonts(number.get(), fonts);
            painter.setPen(QColor(0x5f, 0x63, 0x68));
            heading->draw(&painter, QPointF(0, 0));
            // A little short of the edge: a CJK face's last character takes its whole em.
            number->draw(&painter, QPointF(width - number->lineAt(0).naturalTextWidth() - 2, 0));
            painter.setPen(rule);
            const qreal under = heading->lineAt(0).height() + 4;
            painter.drawLine(QLineF(0, under, width, under));

            painter.save();
            painter.translate(0, HeadingBand - page * doc.pageSize().height());
            const QRectF view(0, page * doc.pageSize().height(), width, doc.pageSize().height());
            painter.setClipRect(view);
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = view;
            context.palette.setColor(QPalette::Text, Qt::black);
            doc.documentLayout()->draw(&painter, context);
            painter.restore();
        }
    }
    QByteArray bytes = buffer.data();
    mendToUnicode(bytes, charactersShown(shown, fonts));
    dateFromRecord(bytes, certificateTime(record));
    return bytes;
}

} // namespace certificate
