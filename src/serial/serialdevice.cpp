// A serial device of the PC (a UART, a USB adapter, a pseudo-terminal) through Qt Serial Port,
// with the line's direction control: the driver's RS-485 mode, or RTS turned around each write
// here. What the system itself must do for it is in serialos_*.cpp.

#include "serialos.h"
#include "sio.h"
#include "transport.h"

#include <QElapsedTimer>
#include <QSerialPort>

#include <chrono>
#include <thread>

namespace {

bool isFatal(QSerialPort::SerialPortError e)
{
    return e == QSerialPort::ResourceError || e == QSerialPort::DeviceNotFoundError
        || e == QSerialPort::ReadError;
}

port::Failure::Kind classify(QSerialPort::SerialPortError error, const QString &device)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return port::Failure::Kind::NotFound;
    case QSerialPort::PermissionError:
        return serialos::permissionFailure(device);
    default:
        return port::Failure::Kind::DeviceError;
    }
}

class SerialDevice final : public Transport
{
public:
    explicit SerialDevice(QString device) : m_device(std::move(device)) {}
    ~SerialDevice() override { close(); }

    port::Failure open(const SioLineControl &control) override;
    void close() override;
    int setLine(qint32 rate, int parity, bool twoStopBits) override;
    qint32 rate() const override { return m_serial.baudRate(); }
    int setFlowControl(int flow) override;
    int setModemLine(bool dtr, bool on) override;
    int write(const char *buf, int len, unsigned long timeoutMs) override;
    int read(char *buf, int len) override;
    int waitRead(int timeoutMs) override;
    QIODevice *stream() override { return &m_serial; }
    bool isPty() const override { return m_pty; }

private:
    // Puts the line control asked for on the device just opened; on a refusal returns why, with
    // the system's words in `why`.
    port::Failure::Kind applyLineControl(const SioLineControl &control, QString *why);
    bool directionControl() const { return m_rs485 || m_rtsToggle; }
    bool lacksModemLines() const { return serialos::lacksModemLines(m_pty, isFatal(m_serial.error())); }
    bool gone() const { return m_gone || isFatal(m_serial.error()) || !m_serial.isOpen(); }
    void setRts(bool on);
    void waitUntilSent(int len, const QElapsedTimer &since);

    const QString m_device;
    QSerialPort m_serial;
    bool m_pty = false;
    bool m_checkParity = false; // a listener's: parity checked by the receiver (INPCK)
    bool m_gone = false; // the device failed under us; reads report SIO_NODEVICE from then on
    // Direction control of the line: the driver's RS-485 mode, or RTS turned around each write
    // here (m_rtsLine false: the device has no RTS, only the wait after a write is kept).
    bool m_rs485 = false;
    bool m_rtsToggle = false;
    bool m_rtsLine = true;
    std::function<void()> m_restoreRs485; // puts the driver's RS-485 settings back as we found them
};

port::Failure SerialDevice::open(const SioLineControl &control)
{
    port::Failure f;
    f.device = m_device;
    m_serial.setPortName(serialos::openName(m_device));
    if (serialos::deviceMissing(m_device)) {
        // Nothing to open, and nothing of another program's to touch: a lock file of the same
        // path (another program trying it just now) is neither honoured nor taken for stale.
        f.kind = port::Failure::Kind::NotFound;
        return f;
    }
    if (serialos::heldByAnotherProgram(m_device)) {
        // Another program has it (its lock file, or the device itself): left alone, untouched.
        f.kind = port::Failure::Kind::InUse;
        return f;
    }
    if (!m_serial.open(QIODevice::ReadWrite)) {
        f.kind = classify(m_serial.error(), m_device);
        f.system = m_serial.errorString();
        f.dialoutRemedy = f.kind == port::Failure::Kind::NoPermission && serialos::dialoutRemedy();
        return f;
    }
    if (!serialos::holdDevice(m_serial)) {
        m_serial.close();
        f.kind = port::Failure::Kind::InUse;
        return f;
    }
    m_pty = serialos::isPtyDevice(m_device);
    m_checkParity = control.checkParity;
    QString why;
    const port::Failure::Kind refused = applyLineControl(control, &why);
    if (refused != port::Failure::Kind::None) {
        m_serial.close();
        f.kind = refused;
        f.system = why;
        return f;
    }
    // Bytes that reached the device before it was opened belong to nobody.
    m_serial.clear(QSerialPort::Input);
    m_serial.readAll();
    // A vanished device (adapter unplugged, pty peer closed) makes Qt report read errors over
    // and over from its notifier; close the device at once, outside that notifier, so that no
    // loop spins until the next poll notices.
    QObject::connect(&m_serial, &QSerialPort::errorOccurred, &m_serial, [this](QSerialPort::SerialPortError e) {
        if (!isFatal(e) || m_gone)
            return;
        m_gone = true;
        QMetaObject::invokeMethod(&m_serial, [this] { m_serial.close(); }, Qt::QueuedConnection);
    });
    return f;
}

port::Failure::Kind SerialDevice::applyLineControl(const SioLineControl &control, QString *why)
{
    if (control.rs485) {
        if (!serialos::setRs485(m_serial, control, m_note, &m_restoreRs485, why))
            return port::Failure::Kind::Rs485Refused;
        m_rs485 = true;
        m_note.rs485 = true;
    } else if (control.rtsToggle) {
        m_rtsToggle = true;
        m_note.rtsToggle = true;
        // RTS rests low: the converter listens until a request goes out.
        if (!m_serial.setRequestToSend(false)) {
            const QString text = m_serial.errorString();
            const bool none = lacksModemLines();
            m_serial.clearError();
            if (!none) {
                *why = text;
                return port::Failure::Kind::RtsRefused;
            }
            m_rtsLine = false;
            m_note.noRtsLine = true;
        }
    }
    if (control.lowLatency)
        serialos::askLowLatency(m_serial, m_device, m_pty, m_note);
    return port::Failure::Kind::None;
}

void SerialDevice::close()
{
    if (m_restoreRs485 && m_serial.isOpen())
        m_restoreRs485();
    m_restoreRs485 = {};
    m_serial.close();
}

int SerialDevice::setLine(qint32 rate, int parity, bool twoStopBits)
{
    if (!m_serial.setBaudRate(rate) || !m_serial.setDataBits(QSerialPort::Data8))
        return SIO_BADPARM;
    const QSerialPort::Parity p = parity == 1 ? QSerialPort::OddParity
        : parity == 2                         ? QSerialPort::EvenParity
                                              : QSerialPort::NoParity;
    if (!m_serial.setParity(p) && !m_pty)
        return SIO_BADPARM;
    if (m_checkParity && !serialos::setParityCheck(m_serial, parity))
        return SIO_BADPARM;
    if (!m_serial.setStopBits(twoStopBits ? QSerialPort::TwoStop : QSerialPort::OneStop))
        return SIO_BADPARM;
    m_serial.clearError();
    return SIO_OK;
}

int SerialDevice::setFlowControl(int flow)
{
    if (flow == 1 && directionControl())
        return SIO_BADPARM; // RTS is the line's direction, not a handshake
    const QSerialPort::FlowControl f = flow == 1 ? QSerialPort::HardwareControl
        : flow == 2                              ? QSerialPort::SoftwareControl
                                                 : QSerialPort::NoFlowControl;
    if (!m_serial.setFlowControl(f) && !m_pty)
        return SIO_BADPARM;
    m_serial.clearError();
    return SIO_OK;
}

int SerialDevice::setModemLine(bool dtr, bool on)
{
    if (!dtr && directionControl())
        return SIO_OK; // RTS belongs to the direction control: the driver's or our writes'
    const bool ok = dtr ? m_serial.setDataTerminalReady(on) : m_serial.setRequestToSend(on);
    if (!ok && !lacksModemLines())
        return SIO_BADPARM;
    m_serial.clearError();
    return SIO_OK;
}

void SerialDevice::setRts(bool on)
{
    if (!m_rtsLine)
        return;
    m_serial.setRequestToSend(on);
    if (!isFatal(m_serial.error()))
        m_serial.clearError();
}

// Waits until the last bit of what was written has left the PC: the driver says when it can,
// else the bytes' time on the wire, counted from when the write began.
void SerialDevice::waitUntilSent(int len, const QElapsedTimer &since)
{
    if (serialos::drain(m_serial))
        return;
    const qint32 rate = m_serial.baudRate();
    if (rate <= 0)
        return;
    const int bits = 1 + int(m_serial.dataBits()) + (m_serial.parity() == QSerialPort::NoParity ? 0 : 1)
        + (m_serial.stopBits() == QSerialPort::TwoStop ? 2 : 1);
    const qint64 wireUs = (qint64(len) * bits * 1000000 + rate - 1) / rate;
    const qint64 leftUs = wireUs - since.nsecsElapsed() / 1000;
    if (leftUs > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(leftUs));
}

int SerialDevice::write(const char *buf, int len, unsigned long timeoutMs)
{
    if (m_gone)
        return SIO_NODEVICE;
    // With RTS toggled here the converter sends while RTS is up: up before the first byte,
    // down once the last has left, never with the bytes still in a buffer.
    QElapsedTimer sending;
    if (m_rtsToggle) {
        setRts(true);
        sending.start();
    }
    const int outcome = writeAll(m_serial, buf, len, timeoutMs);
    if (outcome != 0) {
        m_writeError = m_serial.error() != QSerialPort::NoError ? m_serial.errorString() : QString();
        // Whatever did not go out in time is dropped, not sent late into the next request.
        if (outcome == -2)
            m_serial.clear(QSerialPort::Output);
        if (m_rtsToggle)
            setRts(false);
        if (gone())
            return SIO_NODEVICE;
        return outcome == -2 ? SIO_WRITETIMEOUT : SIO_BADPARM;
    }
    if (m_rtsToggle) {
        waitUntilSent(len, sending);
        setRts(false);
    }
    return len;
}

int SerialDevice::read(char *buf, int len)
{
    const qint64 n = m_serial.read(buf, len);
    if (n > 0)
        return int(n);
    return gone() ? SIO_NODEVICE : 0;
}

int SerialDevice::waitRead(int timeoutMs)
{
    if (m_serial.bytesAvailable() > 0)
        return 1;
    if (m_gone)
        return SIO_NODEVICE;
    if (m_serial.waitForReadyRead(std::max(0, timeoutMs)))
        return 1;
    if (m_serial.bytesAvailable() > 0)
        return 1;
    if (gone()) {
        m_gone = true;
        return SIO_NODEVICE;
    }
    m_serial.clearError(); // the time-out itself
    return 0;
}

} // namespace

std::unique_ptr<Transport> makeSerialDevice(const QString &device) { return std::make_unique<SerialDevice>(device); }
