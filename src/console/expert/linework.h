#pragma once
// Work on the line that must not freeze the window: a scan, a reading of every parameter, a set
// of writes. It runs on a thread of its own through the RTU master (or the scan), while the
// window's port object stands aside; what it has to say comes back to the window's thread by
// signals, every frame among them so that the monitor shows it as for a button.

#include "rtumaster.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>

struct LineSpec
{
    port::Facts port; // its number, its device, how it reaches the line; its text names it in messages
    master::LineSettings line;
};

class LineWork : public QObject
{
    Q_OBJECT
public:
    explicit LineWork(QObject *parent = nullptr);
    ~LineWork() override;

    using Job = std::function<void(LineWork &)>;
    // Runs `job` on a thread of its own; false while another job runs.
    bool start(Job job);
    // Asks the job to end: the master's wait ends at once, the job returns at its next request.
    void stop() { m_stop = true; }
    bool running() const { return m_thread != nullptr; }
    // Stops the job and waits for it to return; finished() is not raised for it.
    void end();
    bool stopping() const { return m_stop.load(); }
    const std::atomic<bool> *stopFlag() const { return &m_stop; }

    // From the job: a master opened on `lineSpec`, tracing its frames to frame(); ok() when it
    // opened, else why not (the master stays closed).
    port::Failure open(master::RtuMaster &master, const LineSpec &lineSpec);
    // From the job: runs `f` on the window's thread, after what the job posted before.
    void post(std::function<void()> f);

signals:
    void frame(bool sent, const QByteArray &bytes);
    void finished();

private:
    QThread *m_thread = nullptr;
    std::atomic<bool> m_stop{false};
};
