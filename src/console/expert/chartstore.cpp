/*
 * Keeps the samples in two parallel vectors, one of times and one of float rows, that grow to
 * Capacity and are then overwritten in place. The readers count from the oldest sample, and slot()
 * maps that index to the place it lies in. An absent reading is stored as NaN, which valueAt(),
 * runs() and writeCsv() turn back into a gap.
 */
#include "chartstore.h"

#include <QDateTime>
#include <QTextStream>

#include <cmath>
#include <limits>

void ChartStore::append(qint64 msecs, const Values &values)
{
    std::array<float, SeriesCount> row{};
    for (int s = 0; s < SeriesCount; ++s)
        row[size_t(s)] = values[size_t(s)] ? float(*values[size_t(s)]) : std::numeric_limits<float>::quiet_NaN();
    if (qsizetype(m_times.size()) < Capacity) {
        m_times.push_back(msecs);
        m_values.push_back(row);
        return;
    }
    // Once full, m_start is both the oldest sample and the next place to write. The first sample
    // beyond Capacity goes into slot 0, and slot 1 is then the oldest.
    m_times[size_t(m_start)] = msecs;
    m_values[size_t(m_start)] = row;
    m_start = (m_start + 1) % Capacity;
    ++m_dropped;
}

void ChartStore::clear()
{
    m_times.clear();
    m_values.clear();
    m_times.shrink_to_fit();
    m_values.shrink_to_fit();
    // push_back fills from slot 0 again, so an old offset here would make slot() return the new
    // samples out of order.
    m_start = 0;
    m_dropped = 0;
}

std::optional<double> ChartStore::valueAt(qsizetype i, int series) const
{
    const float v = m_values[size_t(slot(i))][size_t(series)];
    return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}

QList<QList<QPointF>> ChartStore::runs(int series, int maxPoints) const
{
    QList<QList<QPointF>> out;
    const qsizetype n = size();
    if (n == 0 || series < 0 || series >= SeriesCount)
        return out;
    // Each stretch gives at most two points.
    const qsizetype stretches = std::max(1, maxPoints / 2);
    // Rounded up so that the stretches stay within their number: 172800 samples at maxPoints 1000
    // give 500 stretches of 346. Up to 500 samples the stride is 1 and nothing is thinned.
    const qsizetype stride = std::max<qsizetype>(1, (n + stretches - 1) / stretches);
    QList<QPointF> run;
    const auto endRun = [&] {
        if (!run.isEmpty())
            out.append(run);
        run.clear();
    };
    for (qsizetype first = 0; first < n; first += stride) {
        const qsizetype last = std::min(n, first + stride);
        qsizetype lo = -1, hi = -1;
        bool gap = false;
        for (qsizetype i = first; i < last; ++i) {
            const float v = m_values[size_t(slot(i))][size_t(series)];
            if (std::isnan(v)) {
                gap = true;
                continue;
            }
            if (lo < 0 || v < m_values[size_t(slot(lo))][size_t(series)])
                lo = i;
            if (hi < 0 || v > m_values[size_t(slot(hi))][size_t(series)])
                hi = i;
        }
        const auto point = [this, series](qsizetype i) {
            return QPointF(double(timeAt(i)), double(m_values[size_t(slot(i))][size_t(series)]));
        };
        if (lo >= 0) {
            // The lowest and the highest of the stretch, in the order they came.
            run.append(point(std::min(lo, hi)));
            if (hi != lo)
                run.append(point(std::max(lo, hi)));
        }
        // The run ends after the stretch's points, so readings from both sides of the gap within
        // one stretch stay in the earlier run.
        if (gap)
            endRun();
    }
    endRun();
    return out;
}

bool ChartStore::writeCsv(QIODevice &out, const QStringList &names) const
{
    QTextStream text(&out);
    text.setEncoding(QStringConverter::Utf8);
    text << "time";
    for (const QString &name : names)
        text << ',' << name;
    text << "\r\n";
    for (qsizetype i = 0; i < size(); ++i) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(timeAt(i));
        // Qt writes no offset for a plain local time in ISO format; giving it a fixed offset first
        // makes the offset appear.
        text << t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs);
        for (int s = 0; s < SeriesCount; ++s) {
            text << ',';
            if (const auto v = valueAt(i, s))
                text << QString::number(float(*v), 'g', 7);
        }
        text << "\r\n";
    }
    // The stream buffers, so a failed write may show in the status only after the flush.
    text.flush();
    return text.status() == QTextStream::Ok;
}

qsizetype ChartStore::memoryBytes() const
{
    return qsizetype(m_times.capacity() * sizeof(qint64) + m_values.capacity() * sizeof(m_values[0]));
}
