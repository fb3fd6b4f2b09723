/*
 * Reads the module's eight inputs and its temperature in repeated cycles, keeps each cycle as one
 * sample, and draws the samples as lines that break at gaps. A cycle runs from tick through issue
 * to two round trips in turn; the RoundTrip signals move it on, and finishCycle stores the sample
 * and arms the timer for the next. m_step says which read is due and m_awaiting whether it is on
 * the line, and both must be kept in step. The line is shared: a read goes out only when RoundTrip
 * is idle, so other commands may delay a cycle.
 */
#include "chartpanel.h"

#include "messages.h"
#include "module.h"
#include "monitor.h"
#include "registers.h"
#include "roundtrip.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <cmath>
#include <utility>

namespace {

// Function 03 with a count of eight registers. readAllReply takes InputChannels words from the
// answer, so this count has to cover them.
const QString ReadAllRequest = QStringLiteral("03 ") + module::reg(module::regs::Reading) + QStringLiteral(" 00 08");
const QString TemperatureRequest = QStringLiteral("03 ") + module::reg(module::regs::Temperature) + QStringLiteral(" 00 01");

// A reading as the chart keeps it: the tenths, or a gap for a failed or missing one.
std::optional<double> readingAt(const Reply &r, int at)
{
    // The register is a signed 16-bit number of tenths: 0xFF9C is -100 and gives -10.0. The marker
    // for a failed reading is compared before scaling, so it never reaches the chart as a value.
    const auto w = r.word(at);
    if (!w || qint16(*w) == module::kFailedReading)
        return std::nullopt;
    return double(float(qint16(*w)) / 10.0f);
}

// Indexed by series like the names; the last, black, is the temperature.
const std::array<QColor, ChartStore::SeriesCount> kColours{
    QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x2c, 0xa0, 0x2c), QColor(0xd6, 0x27, 0x28),
    QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f),
    QColor(0x00, 0x00, 0x00)};

} // namespace

QStringList ChartPanel::seriesNames()
{
    // The order is the series index used by the check boxes, the segments, the stored values and
    // the CSV columns, so the temperature must stay last.
    return {QStringLiteral("CH1"), QStringLiteral("CH2"), QStringLiteral("CH3"), QStringLiteral("CH4"),
            QStringLiteral("CH5"), QStringLiteral("CH6"), QStringLiteral("CH7"), QStringLiteral("CH8"),
            tr("温度")};
}

ChartPanel::ChartPanel(RoundTrip &roundTrip, Monitor &monitor, QWidget *parent)
    : QWidget(parent), m_roundTrip(roundTrip), m_monitor(monitor)
{
    setObjectName(QStringLiteral("chartPanel"));
    m_chart = new QChart();
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_axisX = new QDateTimeAxis();
    m_axisX->setFormat(QStringLiteral("hh:mm:ss"));
    m_axisY = new QValueAxis();
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    m_view = new QChartView(m_chart, this);
    m_view->setObjectName(QStringLiteral("chartView"));
    m_view->setRenderHint(QPainter::Antialiasing, false);

    auto *checks = new QHBoxLayout();
    const QStringList names = seriesNames();
    for (int s = 0; s < ChartStore::SeriesCount; ++s) {
        auto *box = new QCheckBox(names[s], this);
        box->setObjectName(QStringLiteral("chkSeries%1").arg(s + 1));
        box->setChecked(true);
        // Connected after setChecked, since redraw needs all the boxes and m_status, which do not
        // exist yet. Hiding a series only changes the drawing; it is still read and stored.
        connect(box, &QCheckBox::toggled, this, &ChartPanel::redraw);
        checks->addWidget(box);
        m_show[size_t(s)] = box;
    }
    checks->addStretch();

    auto *controls = new QHBoxLayout();
    m_intervalLabel = new QLabel(this);
    controls->addWidget(m_intervalLabel);
    m_interval = new QDoubleSpinBox(this);
    m_interval->setObjectName(QStringLiteral("spinInterval"));
    // 0 is the minimum, which the spin box shows as its special text; the shortest interval other
    // than that is 0.1 s.
    m_interval->setRange(0.0, 3600);
    m_interval->setDecimals(1);
    m_interval->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    m_interval->setValue(1.0);
    controls->addWidget(m_interval);
    m_startPause = new QPushButton(this);
    m_startPause->setObjectName(QStringLiteral("cmdChartStart"));
    connect(m_startPause, &QPushButton::clicked, this, [this] { m_polling ? pause() : start(); });
    controls->addWidget(m_startPause);
    m_clear = new QPushButton(this);
    m_clear->setObjectName(QStringLiteral("cmdChartClear"));
    connect(m_clear, &QPushButton::clicked, this, &ChartPanel::clear);
    controls->addWidget(m_clear);
    m_export = new QPushButton(this);
    m_export->setObjectName(QStringLiteral("cmdChartExport"));
    connect(m_export, &QPushButton::clicked, this, &ChartPanel::exportCsv);
    controls->addWidget(m_export);
    m_logFrames = new QCheckBox(this);
    m_logFrames->setObjectName(QStringLiteral("chkLogChartFrames"));
    connect(m_logFrames, &QCheckBox::toggled, this, [this](bool on) { m_roundTrip.setLogPolls(on); });
    controls->addWidget(m_logFrames);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("chartStatus"));
    controls->addWidget(m_status, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_view, 1);
    layout->addLayout(checks);
    layout->addLayout(controls);

    // Single shot, as finishCycle arms it anew: a slow read cannot let ticks pile up.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    connect(&m_timer, &QTimer::timeout, this, &ChartPanel::tick);
    // Carries out the redraw that finishCycle put off, so the last sample is drawn even if no
    // other follows.
    m_redrawLater.setSingleShot(true);
    connect(&m_redrawLater, &QTimer::timeout, this, &ChartPanel::redraw);
    connect(&m_roundTrip, &RoundTrip::pollFinished, this, &ChartPanel::onPollFinished);
    connect(&m_roundTrip, &RoundTrip::roundTripDone, this, &ChartPanel::onRoundTripDone);
    connect(&m_roundTrip, &RoundTrip::portClosed, this, [this](bool lost) {
        if (m_polling)
            stopPolling(lost ? tr("串口已断开") : tr("串口已关闭"));
    });
    // The codes are those issue gives to sendPoll, which is how each answer finds its handler.
    m_roundTrip.registerBranch(ReadAllCode, [this](const Reply &r) { readAllReply(r); });
    m_roundTrip.registerBranch(TemperatureCode, [this](const Reply &r) { temperatureReply(r); });
    retranslate();
    // Creates the first, empty segment of each series, so the legend is complete before any
    // sample.
    redraw();
}

ChartPanel::~ChartPanel() = default;

void ChartPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The status line is made of translated words too, but retranslate does not touch it.
        retranslate();
        showStatus();
    }
    QWidget::changeEvent(event);
}

void ChartPanel::retranslate()
{
    m_axisX->setTitleText(tr("时间"));
    m_axisY->setTitleText(tr("读数"));
    const QStringList names = seriesNames();
    for (int s = 0; s < ChartStore::SeriesCount; ++s) {
        m_show[size_t(s)]->setText(names[s]);
        // Segments already drawn keep the name they were created with, so each is renamed.
        for (QLineSeries *line : m_segments[size_t(s)])
            line->setName(names[s]);
    }
    m_intervalLabel->setText(tr("间隔"));
    m_interval->setSuffix(tr(" 秒"));
    m_interval->setSpecialValueText(tr("不间断"));
    m_interval->setToolTip(tr("两次读取之间的时间；一次读取未完成时不会开始下一次") + QLatin1Char('\n')
                           + tr("0: 每次读取完成后立即开始下一次"));
    m_startPause->setText(m_polling ? tr("暂停") : tr("开始"));
    m_clear->setText(tr("清除"));
    m_export->setText(tr("导出CSV"));
    m_export->setToolTip(tr("保存自上次清除以来的全部采样点（最多 %1 个，约两天的每秒采样）").arg(ChartStore::Capacity));
    m_logFrames->setText(tr("记录曲线报文"));
    m_logFrames->setToolTip(tr("在监视窗口中逐条显示曲线的发送和接收报文；不选时只显示一行计数"));
}

// Rounded, not truncated, so a product a hair below a whole number loses no millisecond.
int ChartPanel::intervalMs() const { return int(std::lround(m_interval->value() * 1000)); }

// The spin box keeps one decimal and its range: 1234 ms becomes 1.2 s and reads back as 1200.
void ChartPanel::setIntervalMs(int ms) { m_interval->setValue(ms / 1000.0); }

// Goes through the check box, whose toggled signal passes the choice to RoundTrip; box and setting
// cannot part here.
void ChartPanel::setLogFrames(bool on) { m_logFrames->setChecked(on); }

QList<QLineSeries *> ChartPanel::seriesOf(int series) const
{
    QList<QLineSeries *> out;
    // The first segment stays visible even when empty, hence the test for points too.
    for (QLineSeries *s : m_segments[size_t(series)])
        if (s->isVisible() && s->count() > 0)
            out.append(s);
    return out;
}

bool ChartPanel::portUsable(QString *why) const
{
    // The search is tested first, so it is the reason given even if the port is closed as well.
    // why is written only on false and must not be null.
    if (m_roundTrip.lineUser() == RoundTrip::LineUser::Search) {
        *why = tr("正在自动查找串口");
        return false;
    }
    if (!m_roundTrip.oComm->PortOpen()) {
        *why = tr("串口已关闭");
        return false;
    }
    return true;
}

void ChartPanel::start()
{
    if (m_polling)
        return;
    QString why;
    if (!portUsable(&why)) {
        messages::show(m_roundTrip.lineUser() == RoundTrip::LineUser::Search ? tr("正在自动查找串口，请等查找完成") : tr("串口未打开!"),
                       QMessageBox::Information);
        return;
    }
    // Must be set before tick, which does nothing without it. The counts start again with each
    // run.
    m_polling = true;
    m_requests = 0;
    m_answered = 0;
    m_startPause->setText(tr("暂停"));
    m_monitor.append(intervalMs() > 0 ? tr("实时曲线开始: 每 %1 秒读取").arg(m_interval->value())
                                      : tr("实时曲线开始: 不间断读取"));
    // If a cycle from before a pause is still out, tick returns at once, and that cycle's
    // finishCycle arms the timer.
    tick();
}

void ChartPanel::pause()
{
    if (!m_polling)
        return;
    // m_step is left alone: a cycle under way still sends its temperature read and stores its
    // sample, but finishCycle then arms no timer.
    m_polling = false;
    m_timer.stop();
    m_startPause->setText(tr("开始"));
    // A poll already out finishes its round trip; its sample is kept.
}

void ChartPanel::pauseForLoan()
{
    m_pollingBeforeLoan = m_polling;
    if (m_polling)
        pause();
}

void ChartPanel::resumeAfterLoan(bool reopened)
{
    // exchange clears the flag even when the port did not reopen, so a later call cannot start
    // polling by an old wish.
    if (std::exchange(m_pollingBeforeLoan, false) && reopened)
        start();
}

void ChartPanel::stopPolling(const QString &why)
{
    m_polling = false;
    m_timer.stop();
    // Unlike pause, this drops the cycle under way: with the step Idle, signals still to come are
    // ignored and its sample is not stored.
    m_step = Step::Idle;
    m_awaiting = false;
    m_startPause->setText(tr("开始"));
    m_monitor.append(tr("实时曲线已停止: ") + why);
}

void ChartPanel::tick()
{
    if (!m_polling || m_step != Step::Idle)
        return;
    QString why;
    if (!portUsable(&why)) {
        stopPolling(why);
        return;
    }
    // The wall clock gives the sample's time and the schedule; the elapsed timer measures the
    // duration and is not moved by clock changes.
    m_cycleStart = QDateTime::currentMSecsSinceEpoch();
    m_cycleClock.start();
    // Emptied first, so a read that gets no answer leaves gaps and not the last cycle's values.
    m_values = {};
    m_step = Step::ReadingAll;
    issue();
}

void ChartPanel::issue()
{
    // Called again whenever the line falls free; m_awaiting keeps the same read from being sent
    // twice.
    if (m_step == Step::Idle || m_awaiting)
        return;
    if (!m_roundTrip.idle())
        return; // the user's command first; roundTripDone brings us back
    QString why;
    if (!portUsable(&why)) {
        stopPolling(why);
        return;
    }
    const bool sent = m_step == Step::ReadingAll ? m_roundTrip.sendPoll(ReadAllCode, ReadAllRequest)
                                                 : m_roundTrip.sendPoll(TemperatureCode, TemperatureRequest);
    if (sent)
        m_awaiting = true;
    else
        finishCycle(); // the station address cannot be read: this sample stays a gap
}

void ChartPanel::onRoundTripDone()
{
    if (m_step == Step::Idle)
        return;
    // The round trip that ended was not ours, but it may have held our read back, so try again
    // now.
    if (!m_awaiting) {
        issue();
        return;
    }
    m_awaiting = false;
    // Goes on to the temperature whether or not the inputs were answered; one failed read does not
    // cost the other.
    if (m_step == Step::ReadingAll) {
        m_step = Step::ReadingTemperature;
        issue();
        return;
    }
    finishCycle();
}

void ChartPanel::onPollFinished(bool answered)
{
    if (m_step == Step::Idle)
        return; // not ours
    // Counts reads, not samples: a full cycle adds two.
    ++m_requests;
    if (answered)
        ++m_answered;
}

void ChartPanel::readAllReply(const Reply &r)
{
    // at is a byte offset: station, function and byte count take 0 to 2, then two bytes a channel,
    // so the eighth starts at 3 + 14 = 17.
    for (int n = 0; n < module::regs::InputChannels; ++n)
        m_values[size_t(n)] = readingAt(r, 3 + 2 * n);
}

void ChartPanel::temperatureReply(const Reply &r)
{
    m_values[ChartStore::SeriesCount - 1] = readingAt(r, 3);
}

void ChartPanel::finishCycle()
{
    // Set before the sample is announced and the timer armed, as tick refuses to begin unless the
    // step is Idle.
    m_step = Step::Idle;
    m_awaiting = false;
    // Spans the whole cycle from tick, including any wait for another command, not just the time
    // on the line.
    m_lastPollMs = double(m_cycleClock.nsecsElapsed()) / 1e6;
    m_store.append(m_cycleStart, m_values);
    if (!m_roundTrip.logPolls())
        m_monitor.summary(tr("实时曲线: 读取 %1 次, 应答 %2 次, 无应答 %3 次 (报文未逐条记录)")
                              .arg(m_requests)
                              .arg(m_answered)
                              .arg(m_requests - m_answered));
    // Drawn at most every RedrawEveryMs: a poll at the speed of the line must not wait for it.
    if (!m_sinceRedraw.isValid() || m_sinceRedraw.elapsed() >= RedrawEveryMs)
        redraw();
    else if (!m_redrawLater.isActive())
        m_redrawLater.start(int(RedrawEveryMs - m_sinceRedraw.elapsed()));
    emit sampled();
    if (!m_polling)
        return;
    // The next poll keeps to the interval from this one's start; one that took longer than the
    // interval is followed at once.
    const qint64 next = m_cycleStart + intervalMs() - QDateTime::currentMSecsSinceEpoch();
    // With 1000 ms, a cycle of 300 ms waits 700 and one of 1500 ms waits 0. The upper bound
    // matters if the wall clock is set back meanwhile: the wait never exceeds one interval.
    m_timer.start(int(std::clamp<qint64>(next, 0, intervalMs())));
}

void ChartPanel::clear()
{
    // Only the samples go; polling and its counts run on.
    m_store.clear();
    redraw();
}

void ChartPanel::exportCsv()
{
    const QString path = messages::pickSaveFile(tr("导出CSV"), QStringLiteral("rv42-inputs.csv"),
                                                QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    // QSaveFile replaces the target only at commit, so a failure at any of the three steps leaves
    // an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || !m_store.writeCsv(file, seriesNames()) || !file.commit()) {
        messages::show(tr("导出失败: %1").arg(file.errorString()), QMessageBox::Warning);
        return;
    }
    m_monitor.append(tr("实时曲线已导出: %1 个采样点 → %2").arg(m_store.size()).arg(path));
}

void ChartPanel::redraw()
{
    double lo = 0, hi = 0;
    bool any = false;
    for (int s = 0; s < ChartStore::SeriesCount; ++s) {
        const bool shown = m_show[size_t(s)]->isChecked();
        // Each run is an unbroken piece between gaps and gets a line of its own. A hidden series
        // has no runs, which empties its segments below.
        const QList<QList<QPointF>> runs = shown ? m_store.runs(s, MaxDrawnPoints) : QList<QList<QPointF>>();
        std::vector<QLineSeries *> &segments = m_segments[size_t(s)];
        // Segments are added as needed and never removed; spare ones are emptied and hidden for
        // later use. At least one is made even without data.
        while (segments.size() < size_t(std::max<qsizetype>(1, runs.size()))) {
            auto *series = new QLineSeries();
            series->setName(seriesNames()[s]);
            series->setPen(QPen(kColours[size_t(s)], 1.5));
            m_chart->addSeries(series);
            series->attachAxis(m_axisX);
            series->attachAxis(m_axisY);
            // One legend entry a channel, however many gaps cut its line.
            const auto markers = m_chart->legend()->markers(series);
            for (QLegendMarker *marker : markers)
                marker->setVisible(segments.empty());
            // Only after the legend test above, which knows the first segment by the list still
            // being empty.
            segments.push_back(series);
        }
        for (size_t i = 0; i < segments.size(); ++i) {
            if (qsizetype(i) < runs.size()) {
                segments[i]->replace(runs[qsizetype(i)]);
                for (const QPointF &p : runs[qsizetype(i)]) {
                    // The first point sets both limits, so values around 40 do not stretch the
                    // axis down to 0.
                    lo = any ? std::min(lo, p.y()) : p.y();
                    hi = any ? std::max(hi, p.y()) : p.y();
                    any = true;
                }
            } else {
                segments[i]->clear();
            }
            // The first segment stays, so that the legend keeps the channel.
            segments[i]->setVisible(i == 0 || qsizetype(i) < runs.size());
        }
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 first = m_store.size() > 0 ? m_store.timeAt(0) : now - 60000;
    // At least one second wide, so that a single sample does not give an axis of no width. An
    // empty store shows the last minute.
    const qint64 last = m_store.size() > 0 ? std::max(m_store.timeAt(m_store.size() - 1), first + 1000) : now;
    m_axisX->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    if (!any) {
        lo = 0;
        hi = 1;
    }
    // 5 % of the span, but at least 0.5: 20 to 24 gives 19.5 to 24.5, and 0 to 100 gives -5 to
    // 105. Equal values thus still get a visible range.
    const double margin = std::max(0.5, (hi - lo) * 0.05);
    m_axisY->setRange(lo - margin, hi + margin);
    // Any redraw, whatever caused it, restarts the limit on drawing and makes a postponed one
    // needless.
    m_sinceRedraw.start();
    m_redrawLater.stop();
    showStatus();
}

void ChartPanel::showStatus()
{
    QString text = tr("%1 个采样点").arg(m_store.size());
    // Zero until the first cycle is finished, so no duration is shown before then.
    if (m_lastPollMs > 0)
        text += tr(", 一次读取 %1 ms").arg(m_lastPollMs, 0, 'f', 1);
    m_status->setText(text);
}
