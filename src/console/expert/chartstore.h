#pragma once
// The points of the live chart: one sample per poll, with the eight channel readings and the
// module temperature, a failed or missing reading kept as a gap. A ring of Capacity samples
// (two days at one poll a second); beyond it the oldest go first and are counted. No widgets.

#include <QIODevice>
#include <QList>
#include <QPointF>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

class ChartStore
{
public:
    static constexpr int SeriesCount = 9; // CH1..CH8, then the module temperature
    static constexpr qsizetype Capacity = 172800;
    using Values = std::array<std::optional<double>, SeriesCount>;

    // `msecs` since the epoch; nothing in `values` is a gap.
    void append(qint64 msecs, const Values &values);
    void clear();
    qsizetype size() const { return qsizetype(m_times.size()); }
    // Samples that went because the ring was full.
    qint64 dropped() const { return m_dropped; }
    qint64 timeAt(qsizetype i) const { return m_times[slot(i)]; }
    std::optional<double> valueAt(qsizetype i, int series) const;

    // The points of one series for drawing, as runs of consecutive readings (a gap ends a run),
    // thinned to about maxPoints: each stretch of samples keeps its lowest and highest point.
    QList<QList<QPointF>> runs(int series, int maxPoints) const;

    // Every sample, oldest first: "time,<names...>" then one line per sample, the time in ISO
    // 8601 with milliseconds and the local offset, a gap as an empty cell.
    bool writeCsv(QIODevice &out, const QStringList &names) const;

    // The bytes the samples take.
    qsizetype memoryBytes() const;

private:
    qsizetype slot(qsizetype i) const { return (m_start + i) % qsizetype(m_times.size()); }

    std::vector<qint64> m_times;
    std::vector<std::array<float, SeriesCount>> m_values; // NaN: a gap
    qsizetype m_start = 0;
    qint64 m_dropped = 0;
};
