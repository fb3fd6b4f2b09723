/*
 * Runs one job at a time on its own thread and carries its frames and its finish back to the
 * window's thread as queued calls, so results arrive in the order they were posted, before
 * finished().
 */
#include "linework.h"

#include <utility>

LineWork::LineWork(QObject *parent) : QObject(parent) {}

LineWork::~LineWork() { end(); }

void LineWork::end()
{
    // The pointer is cleared before the wait, so a finish already queued no longer matches it and
    // raises nothing.
    QThread *thread = std::exchange(m_thread, nullptr);
    if (!thread)
        return;
    m_stop = true;
    thread->wait();
    delete thread;
}

bool LineWork::start(Job job)
{
    if (m_thread)
        return false;
    m_stop = false;
    m_thread = QThread::create([this, job = std::move(job)] { job(*this); });
    connect(m_thread, &QThread::finished, this, [this, thread = m_thread] {
        if (m_thread != thread)
            return; // ended (end()) before its finish came round
        m_thread->deleteLater();
        m_thread = nullptr;
        emit finished();
    });
    m_thread->start();
    return true;
}

port::Failure LineWork::open(master::RtuMaster &master, const LineSpec &lineSpec)
{
    // The master is given pointers into this object, so it must not outlive the work.
    master.setInterrupt(&m_stop);
    master.setTrace([this](master::RtuMaster::Direction d, const QByteArray &bytes) {
        // Noise and the line's echo are passed over by the master; the monitor shows what was
        // sent and taken.
        if (d == master::RtuMaster::Direction::Noise || d == master::RtuMaster::Direction::Echo)
            return;
        const bool sent = d == master::RtuMaster::Direction::Sent;
        post([this, sent, bytes] { emit frame(sent, bytes); });
    });
    return master.open(lineSpec.port, lineSpec.line);
}

void LineWork::post(std::function<void()> f)
{
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}
