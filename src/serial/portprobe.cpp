#include "portprobe.h"

#include "portfacts.h"
#include "portmap.h"
#include "sio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// What the probe and its tries share: a try may come back after its probe is gone.
struct PortProbe::State
{
    std::mutex lock;
    std::condition_variable changed;
    PortProbe *owner = nullptr; // null once the probe is gone
    std::array<Answer, PortMap::LastPort + 1> answers{}; // by port number; Pending where not tried
    std::array<bool, PortMap::LastPort + 1> tried{};
    QElapsedTimer since;
    int timeLimitMs = TimeLimitMs;
    std::vector<std::pair<int, QThread *>> threads; // the tries' threads by port; the probe deletes those that have ended
    std::unique_ptr<port::MapBatch> batch; // the port map built once while tries are out
    bool started = false;

    bool pendingLocked() const
    {
        for (int n = PortMap::FirstPort; n <= PortMap::LastPort; ++n)
            if (tried[size_t(n)] && answers[size_t(n)] == Pending)
                return true;
        return false;
    }
};

PortProbe::PortProbe(QObject *parent) : QObject(parent), m_state(std::make_shared<State>())
{
    m_state->owner = this;
}

PortProbe::~PortProbe()
{
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->owner = nullptr;
    }
    reap();
}

void PortProbe::reap()
{
    // A try's thread that has come back is joined and deleted; one whose open never comes back
    // is left to run: it holds nothing of the probe's but the shared state.
    // A thread whose try has answered is at its end: it is waited for, for a moment at most.
    std::vector<QThread *> ended;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        for (auto it = m_state->threads.begin(); it != m_state->threads.end();) {
            const Answer a = m_state->answers[size_t(it->first)];
            if (it->second->isFinished() || a == Opens || a == Fails) {
                ended.push_back(it->second);
                it = m_state->threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (QThread *thread : ended) {
        thread->wait();
        delete thread;
    }
}

void PortProbe::start(int ownOpen, int timeLimitMs)
{
    const std::shared_ptr<State> state = m_state;
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->started)
            return;
        state->started = true;
        state->timeLimitMs = timeLimitMs;
        state->since.start();
        state->batch = std::make_unique<port::MapBatch>();
    }
    for (const int n : port::mapped()) {
        std::unique_lock<std::mutex> hold(state->lock);
        state->tried[size_t(n)] = true;
        if (n == ownOpen || port::isNetwork(n)) {
            state->answers[size_t(n)] = Opens;
            continue;
        }
        // A thread of Qt's own: the port object it opens wants one with an event dispatcher.
        QThread *thread = QThread::create([state, n] {
            const Answer a = sio_probe(n) == SIO_OK ? Opens : Fails;
            std::lock_guard<std::mutex> hold(state->lock);
            state->answers[size_t(n)] = a;
            state->changed.notify_all();
            if (PortProbe *owner = state->owner)
                QMetaObject::invokeMethod(owner, [owner, n, a] { owner->arrive(n, a); }, Qt::QueuedConnection);
        });
        state->threads.emplace_back(n, thread);
        hold.unlock();
        thread->start();
    }
    QTimer::singleShot(timeLimitMs, this, &PortProbe::timeUp);
    std::lock_guard<std::mutex> hold(state->lock);
    if (!state->pendingLocked())
        QMetaObject::invokeMethod(this, &PortProbe::timeUp, Qt::QueuedConnection);
}

bool PortProbe::wait(int ms)
{
    QElapsedTimer waited;
    waited.start();
    {
        std::unique_lock<std::mutex> hold(m_state->lock);
        const auto left = [&] {
            return std::min<qint64>(ms - waited.elapsed(), m_state->timeLimitMs - m_state->since.elapsed());
        };
        while (m_state->pendingLocked() && left() > 0)
            m_state->changed.wait_for(hold, std::chrono::milliseconds(left()));
    }
    // The answers that came meanwhile, and the tries that ran out of time, are told now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (m_state->since.elapsed() >= m_state->timeLimitMs)
        timeUp();
    reap();
    return settled();
}

PortProbe::Answer PortProbe::answer(int number) const
{
    if (number < PortMap::FirstPort || number > PortMap::LastPort)
        return Fails;
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->tried[size_t(number)] ? m_state->answers[size_t(number)] : Fails;
}

QVector<int> PortProbe::numbers(Answer a) const
{
    QVector<int> out;
    std::lock_guard<std::mutex> hold(m_state->lock);
    for (int n = PortMap::FirstPort; n <= PortMap::LastPort; ++n)
        if (m_state->tried[size_t(n)] && m_state->answers[size_t(n)] == a)
            out.append(n);
    return out;
}

bool PortProbe::settled() const
{
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->started && !m_state->pendingLocked();
}

void PortProbe::arrive(int number, Answer a)
{
    reap();
    emit answered(number, a);
    if (settled() && !m_settledSignalled) {
        m_settledSignalled = true;
        m_state->batch.reset();
        emit settledNow();
    }
}

void PortProbe::timeUp()
{
    QVector<int> overdue;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        if (m_state->since.elapsed() >= m_state->timeLimitMs)
            for (int n = PortMap::FirstPort; n <= PortMap::LastPort; ++n)
                if (m_state->tried[size_t(n)] && m_state->answers[size_t(n)] == Pending) {
                    m_state->answers[size_t(n)] = NoAnswer;
                    overdue.append(n);
                }
    }
    for (const int n : overdue)
        emit answered(n, NoAnswer);
    if (settled() && !m_settledSignalled) {
        m_settledSignalled = true;
        m_state->batch.reset();
        emit settledNow();
    }
}
