#pragma once
// The line on a new pseudo-terminal: the simulator holds the master side, the client opens the
// slave (path()). The master side stays open while the end is, so a client may close and
// reopen the slave as often as it likes. On the master side the end sees the rate and stop bits
// the client set on the slave (parity cannot be seen on a pty).
//
// The system's part is in ptyend_<os>.cpp: where there are no pseudo-terminals, open() refuses.

#include "lineend.h"

#include <QTimer>

class QSocketNotifier;

namespace sim {

class PtyEnd : public LineEnd
{
public:
    explicit PtyEnd(QObject *parent = nullptr);
    ~PtyEnd() override;

    bool open(const LinkSettings &link, QString *error) override;
    void close() override;
    QString path() const override { return m_path; }
    void write(const QByteArray &bytes, bool now) override;
    std::optional<ClientLine> clientLine() const override;

private:
    void readMaster();
    void checkHangup();

    QString m_path; // the slave
    int m_master = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_hangupPoll; // while no client holds the slave open
};

} // namespace sim
