#pragma once
// Which ports open, found without waiting on one that does not answer. Opening a port can take
// the system seconds to fail, or never come back: a Bluetooth or modem COM port, a UART on which
// Wine's serial driver waits for a first byte inside the open. So every port is tried on a thread
// of its own, and a port whose try has not come back within the time limit is reported as not
// answering; should it come back later, its answer is reported then.
//
//   PortProbe probe;
//   probe.start();
//   probe.wait(PortProbe::TimeLimitMs);          // or listen to answered() with an event loop
//   for (int n : probe.numbers(PortProbe::Opens)) ...

#include <QObject>
#include <QVector>

#include <memory>

class PortProbe : public QObject
{
    Q_OBJECT
public:
    enum Answer {
        Pending,  // tried, no answer yet
        Opens,    // opened and was closed again
        Fails,    // did not open
        NoAnswer, // its try had not come back within the time limit (and still has not)
    };
    // How long a port's try may take before it counts as not answering.
    static constexpr int TimeLimitMs = 1500;

    explicit PortProbe(QObject *parent = nullptr);
    // Tries still out are not waited for: they end on their own, and their answers go nowhere.
    ~PortProbe() override;

    // Tries every number 1..100 that stands for a device, each opened and closed again at once
    // with its line left as it is. A device server or a gateway (tcp://, mbtcp://) counts as
    // opening without a try: connecting at every listing would make it as slow as the network.
    // `ownOpen`, a port this program holds open, counts as opening too.
    void start(int ownOpen = 0, int timeLimitMs = TimeLimitMs);
    // Waits, without an event loop, up to `ms` for every try to come back or run out of time;
    // true when none is pending any more.
    bool wait(int ms);

    Answer answer(int number) const;
    // The numbers with that answer now, in order.
    QVector<int> numbers(Answer answer) const;
    // Whether every try has come back or run out of time.
    bool settled() const;

signals:
    // On the probe's thread: a port's answer (Opens, Fails), or its try running out of time
    // (NoAnswer); a port that answers after its time ran out is reported again with its answer.
    void answered(int number, PortProbe::Answer answer);
    // Every try has come back or run out of time (once a probe).
    void settledNow();

private:
    struct State;
    void arrive(int number, Answer answer);
    void timeUp();
    // Joins and deletes the tries' threads that have ended.
    void reap();

    std::shared_ptr<State> m_state;
    bool m_settledSignalled = false;
};
