#pragma once
// The line on a new pseudo-terminal: the simulator holds the master side, the client opens the
// slave (path()). The master side stays open while the end is, so a client may close and
// reopen the slave as often as it likes. On the master side the end sees the rate and stop bits
// the client set on the slave (parity cannot be seen on a pty).
//
// The system's part is in ptyend_<os>.cpp: where there are no pseudo-terminals, open() refuses.

#include "lineend.h"
#include "wire.h"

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
    // The receiver the client set on the slave, as the tap hears the line through it. A pty
    // keeps neither PARENB nor a character size: parity is taken as on when the client asked
    // for its check (INPCK), odd with PARODD; IGNPAR drops characters with errors. None where
    // the settings cannot be read.
    std::optional<wire::UartListener> listener() const;
    // Whether a client holds the slave open now (bytes written to a slave nobody has open wait
    // there for the next one to open it).
    bool hasClient();

private:
    void readMaster();
    void checkHangup();

    QString m_path; // the slave
    int m_master = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_hangupPoll; // while no client holds the slave open
};

} // namespace sim
