// The commissioning record's reader on arbitrary bytes: no crash; a refusal names the record and
// a line the bytes have; the rows it accepts, written out as the job writes them, read back the
// same, and a row appended to the record as it stands (as a later run does) reads back after them.

#include "commission.h"
#include "csv.h"
#include "fuzzcheck.h"

#include <QRegularExpression>

namespace {

const QString Path = QStringLiteral("r.csv");

QByteArray rowLine(const commission::Row &row) { return commission::Record::lineText(row).toUtf8() + "\r\n"; }

void checkSame(const QVector<commission::Row> &a, const QVector<commission::Row> &b)
{
    FUZZ_CHECK(a.size() == b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        FUZZ_CHECK(a[i].identity == b[i].identity);
        FUZZ_CHECK(a[i].address == b[i].address);
        FUZZ_CHECK(a[i].result == b[i].result);
        FUZZ_CHECK(a[i].config == b[i].config);
        FUZZ_CHECK(a[i].detail == b[i].detail);
        FUZZ_CHECK(commission::Record::lineText(a[i]) == commission::Record::lineText(b[i]));
    }
}

} // namespace

int fuzz_commission(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto rows = commission::Record::read(input, Path, &error);
    if (!rows) {
        static const QRegularExpression atLine(QStringLiteral("^r\\.csv, line (\\d+): \\S"));
        const QRegularExpressionMatch m = atLine.match(error);
        if (m.hasMatch()) {
            // The header is line 1 at the least: a refused row comes after it.
            const qsizetype line = m.captured(1).toLongLong();
            FUZZ_CHECK(line >= 2 && line <= QString::fromUtf8(input).count(QLatin1Char('\n')) + 1);
        } else {
            FUZZ_CHECK(error.startsWith(QStringLiteral("r.csv is not a commissioning record")));
        }
        return 0;
    }

    QByteArray written = config::csvLine(commission::Record::Header).toUtf8() + "\r\n";
    for (const commission::Row &row : *rows)
        written += rowLine(row);
    const auto again = commission::Record::read(written, Path, &error);
    FUZZ_CHECK(again.has_value());
    checkSame(*rows, *again);

    // The next run's row goes on a line of its own after what the record holds.
    commission::Row next;
    next.time = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
    next.identity = 2571;
    next.address = 12;
    next.result = commission::Row::Result::Ok;
    next.detail = QStringLiteral("link settings written, restarted, answers at address 12, 9600 bit/s");
    const QByteArray continued = input + (input.endsWith('\n') ? QByteArray() : QByteArray("\r\n")) + rowLine(next);
    const auto longer = commission::Record::read(continued, Path, &error);
    FUZZ_CHECK(longer.has_value());
    FUZZ_CHECK(longer->size() == rows->size() + 1);
    checkSame(*rows, longer->mid(0, rows->size()));
    checkSame({next}, {longer->last()});
    return 0;
}
