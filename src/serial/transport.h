#pragma once
// One way onto a line, below the serial library's calls: what every kind of port does, so that
// the dispatcher (sio.cpp) maps numbers to transports and never asks which kind it holds.
// Private to the serial stand-in.
//
// A transport belongs to the thread that opened it: its Qt objects live there, and only that
// thread calls it. Its signal handlers hold the transport itself, never a port number.
//
// Results are the serial library's codes (SioResult): 0 or a count on success, negative on
// failure.

#include "echo.h"
#include "linecontrol.h"
#include "portfacts.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>

class QIODevice;

class Transport
{
public:
    virtual ~Transport() = default;

    // Opens the device with the line control asked for (a network port notes it and leaves its
    // line to its server). On failure nothing stays open and nothing was sent.
    virtual port::Failure open(const SioLineControl &control) = 0;
    virtual void close() = 0;

    // The PC side of the line: rate in bit/s, parity 0 none / 1 odd / 2 even, two stop bits or
    // one, 8 data bits. A network port keeps the rate for timing and leaves the line to its server.
    virtual int setLine(qint32 rate, int parity, bool twoStopBits) = 0;
    // The rate set, <= 0 when unknown.
    virtual qint32 rate() const = 0;
    // 0 none, 1 RTS/CTS, 2 XON/XOFF.
    virtual int setFlowControl(int flow) = 0;
    virtual int setModemLine(bool dtr, bool on) = 0;

    // Writes one frame and waits until it has left (up to timeoutMs); what did not leave in time
    // is dropped. Bytes written, or a negative code with the system's words in writeError().
    virtual int write(const char *buf, int len, unsigned long timeoutMs) = 0;
    // Bytes read (0: nothing yet), or SIO_NODEVICE once the device has gone.
    virtual int read(char *buf, int len) = 0;
    // Up to timeoutMs for bytes to read, without an event loop: 1, 0, or SIO_NODEVICE.
    virtual int waitRead(int timeoutMs) = 0;
    // The stream whose readyRead says that bytes came; read them with read(), never from it.
    virtual QIODevice *stream() = 0;

    virtual port::Link link() const { return port::Link::Serial; }
    virtual bool isPty() const { return false; }
    // What opening did to the line beyond opening it; given once.
    SioOpenNote takeNote() { return std::exchange(m_note, SioOpenNote{}); }
    // The system's words for the last write that failed.
    QString writeError() const { return m_writeError; }

    // A gateway's link events: frames dropped since the open, and whether the gateway's idle
    // connection was made anew since the last call. Others have none.
    virtual SioGatewayCounts gatewayCounts() const { return {}; }
    virtual bool takeReconnected() { return false; }
    // Called on the owning thread with what the transport does below the RTU frames.
    void setTrace(SioTrace trace) { m_trace = std::move(trace); }

    // What the port has learned of its line's echo (auto); Unknown until an exchange showed it.
    echo::Known echoKnown = echo::Known::Unknown;
    unsigned long writeTimeoutMs = 500;

protected:
    // Writes `len` bytes into `io` and waits until they have gone, up to timeoutMs: 0 when they
    // went, -1 when the device took fewer, -2 when they did not leave in time.
    static int writeAll(QIODevice &io, const char *buf, int len, unsigned long timeoutMs);
    void trace(SioTraceKind kind, const QByteArray &bytes, const QString &note = {})
    {
        if (m_trace)
            m_trace(kind, bytes, note);
    }

    SioOpenNote m_note;
    QString m_writeError;
    SioTrace m_trace;
};

// The transports there are, one file each. A port's text picks one (sio.cpp).
std::unique_ptr<Transport> makeSerialDevice(const QString &device);      // serialdevice.cpp
std::unique_ptr<Transport> makeDeviceServer(const QString &host, quint16 port); // deviceserver.cpp
std::unique_ptr<Transport> makeGateway(const QString &host, quint16 port);      // gateway.cpp
