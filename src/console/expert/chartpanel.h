#pragma once
// "实时曲线" of the expert view: polls the eight channel readings and the module temperature
// through the window's own round trip at a chosen interval and plots them over time. A failed
// reading ("错误") or a missing reply is a gap in its series, never a zero. Polling stops when
// the port closes, is lost, or a port search takes it, and the monitor says so. The user's own
// commands go out between polls (the round trip queues them behind a poll's reply).
//
// A poll's reply is taken as soon as it is complete, so a poll costs the time of its frames on
// the line, and the interval goes down to 0.1 s, or none at all ("不间断": each poll follows the
// last). The polls' frames are counted in one line of the monitor that updates, so that a day of
// charting leaves the user's own entries there; "记录曲线报文" logs each frame instead.

#include "chartstore.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <vector>

class Monitor;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class RoundTrip;
struct Reply;

QT_BEGIN_NAMESPACE
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
QT_END_NAMESPACE

class ChartPanel : public QWidget
{
    Q_OBJECT
public:
    // Pending codes of the chart's own reads (beyond the window's codes).
    static constexpr int ReadAllCode = 200;
    static constexpr int TemperatureCode = 201;
    // Points per series drawn at most; the store keeps them all.
    static constexpr int MaxDrawnPoints = 1000;
    // The chart is drawn at most this often, however fast the polls come.
    static constexpr int RedrawEveryMs = 200;

    ChartPanel(RoundTrip &roundTrip, Monitor &monitor, QWidget *parent = nullptr);
    ~ChartPanel() override;

    bool polling() const { return m_polling; }
    // Starts polling (after "串口未打开!" when the port is closed) or pauses it.
    void start();
    void pause();
    // A page took the window's line (PortLoan::lent): polling pauses. It starts again when the
    // line comes back open (`reopened`) if it polled before.
    void pauseForLoan();
    void resumeAfterLoan(bool reopened);
    void clear();
    // Asks for a file and writes every sample to it.
    void exportCsv();
    // Redraws the series from the store.
    void redraw();

    const ChartStore &store() const { return m_store; }
    ChartStore &store() { return m_store; }
    QChart *chart() const { return m_chart; }
    // The series shown for a channel (0..7) or the temperature (8): one per run between gaps.
    QList<QLineSeries *> seriesOf(int series) const;
    int intervalMs() const;
    // 0: each poll follows the last.
    void setIntervalMs(int ms);
    // How long the last poll (the readings and the temperature) took, in ms; 0 before the first.
    double lastPollMs() const { return m_lastPollMs; }
    // Whether each poll's frames go into the monitor (the "记录曲线报文" box).
    void setLogFrames(bool on);

    static QStringList seriesNames();

signals:
    // A sample was stored.
    void sampled();

protected:
    void changeEvent(QEvent *event) override;

private:
    // Writes the chart's captions in the language installed now.
    void retranslate();
    enum class Step { Idle, ReadingAll, ReadingTemperature };
    void tick();
    void issue();
    void onRoundTripDone();
    void stopPolling(const QString &why);
    bool portUsable(QString *why) const;
    void readAllReply(const Reply &r);
    void temperatureReply(const Reply &r);
    void finishCycle();
    void onPollFinished(bool answered);
    void showStatus();

    RoundTrip &m_roundTrip;
    Monitor &m_monitor;
    ChartStore m_store;
    QChart *m_chart = nullptr;
    QChartView *m_view = nullptr;
    QDateTimeAxis *m_axisX = nullptr;
    QValueAxis *m_axisY = nullptr;
    std::array<std::vector<QLineSeries *>, ChartStore::SeriesCount> m_segments;
    std::array<QCheckBox *, ChartStore::SeriesCount> m_show{};
    QDoubleSpinBox *m_interval = nullptr;
    QPushButton *m_startPause = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_export = nullptr;
    QLabel *m_intervalLabel = nullptr;
    QCheckBox *m_logFrames = nullptr;
    QLabel *m_status = nullptr;

    bool m_polling = false;
    bool m_pollingBeforeLoan = false;
    Step m_step = Step::Idle;
    bool m_awaiting = false; // our poll is out and its round trip not over
    qint64 m_cycleStart = 0;
    ChartStore::Values m_values{};
    QTimer m_timer;
    QElapsedTimer m_cycleClock;
    double m_lastPollMs = 0;
    // Requests the chart sent since it started, and those answered.
    qint64 m_requests = 0;
    qint64 m_answered = 0;
    QElapsedTimer m_sinceRedraw;
    QTimer m_redrawLater;
};
