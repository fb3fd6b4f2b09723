#pragma once
// The line on an existing serial device, opened at the line's settings: its UART keeps the
// wire time, and every byte that comes in came at the module's settings. A restart or link reset
// changes the UART once the echo of the write that did it has left under the old settings.
//
// Draining the UART is the system's part, in deviceend_<os>.cpp.

#include "lineend.h"

class QSerialPort;

namespace sim {

class DeviceEnd : public LineEnd
{
public:
    explicit DeviceEnd(const QString &device, QObject *parent = nullptr);
    ~DeviceEnd() override;

    bool open(const LinkSettings &link, QString *error) override;
    void close() override;
    QString path() const override { return m_device; }
    void write(const QByteArray &bytes, bool now) override;
    void setLink(const LinkSettings &link) override;
    Pace pace() const override { return Pace::Uart; }

private:
    // Sets the port to m_link, after what was written has left.
    void apply();
    // Waits until the bytes written have left the UART.
    void drain();

    QString m_device;
    LinkSettings m_link;
    QSerialPort *m_port = nullptr;
};

} // namespace sim
