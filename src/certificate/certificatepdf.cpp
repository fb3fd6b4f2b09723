#include "certificatepdf.h"

#include <QAbstractTextDocumentLayout>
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
#include <functional>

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
}

} // namespace

QByteArray pdf(const testplan::Record &record, testplan::Language language, const QString &creator,
               testplan::IndexCheck::Verdict index)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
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
        const QRectF body = writer.pageLayout().paintRect(QPageLayout::Inch);
        doc.setPageSize(QSizeF(body.width() * 96, body.height() * 96));
        doc.setHtml(testplan::certificateHtml(record, language, index));
        topAlignRowsAcrossPages(doc);
        doc.print(&writer);
    }
    QByteArray bytes = buffer.data();
    dateFromRecord(bytes, certificateTime(record));
    return bytes;
}

} // namespace certificate
