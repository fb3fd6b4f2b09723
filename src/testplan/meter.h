#pragma once
// The reference meter a plan measures the module's outputs with, behind one small interface so
// that a LAN instrument, one on a serial port, the simulator's meter and an operator typing the
// reading are the same to the test.
//
//   scpi://HOST[:PORT]   SCPI over a TCP socket (port 5025 by default), as LAN instruments serve it
//   serial:PORT[,RATE]   SCPI over a serial port (COM4, /dev/ttyUSB1; 9600 bit/s 8N1 by default)
//   manual               the operator reads the meter and types the value
//
// A meter is opened, used and closed on one thread.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace testplan {

// What the job asks of the operator: to confirm an instruction, and to type what the meter
// shows. Called on the job's thread; a front end with a window hands the question to it and
// waits for the answer.
class Operator
{
public:
    virtual ~Operator() = default;
    // True once the operator has confirmed `text`; false stops the run.
    virtual bool confirm(const QString &text) = 0;
    // The value the operator reads off the meter, in `unit` ("V", "mA"), for `what`; nothing
    // stops the run.
    virtual std::optional<double> reading(const QString &what, const QString &unit) = 0;
    // Why the last confirm() or reading() had no answer when the operator did not stop there
    // ("standard input closed at the prompt ..."); empty when the operator stopped.
    virtual QString unanswered() const { return {}; }
};

class Meter
{
public:
    enum class Quantity { Voltage, Current };
    struct Reading
    {
        std::optional<double> value; // volts or milliamps
        QString error;               // why there is none: a time-out, garbage, the meter gone
        bool stopped = false;        // none because the operator gave none (a meter read by hand)
    };

    virtual ~Meter() = default;
    virtual QString kind() const = 0;    // "scpi", "serial", "manual"
    virtual QString address() const = 0; // as given: "scpi://10.0.0.5:5025"
    // Connects and asks who the meter is (*IDN?); false with `error` saying why.
    virtual bool open(QString *identity, QString *error) = 0;
    // One reading of a DC voltage (in V) or current (in mA) for `what` ("out1 at 10 V").
    virtual Reading measure(Quantity quantity, const QString &what) = 0;
    virtual void close() = 0;
};

// How long a meter may take to answer a query.
constexpr int MeterTimeoutMs = 5000;

// The meter named by `text`; nothing, with `error` saying why, for text that names none.
// `op` answers for a manual meter and must outlive it.
std::unique_ptr<Meter> makeMeter(const QString &text, Operator *op, QString *error);

// A number in a SCPI instrument's answer ("+5.00012E+00", "-1.23e-3", "9.9E37" over range);
// nothing for anything else.
std::optional<double> scpiNumber(const QByteArray &answer);
// A meter's answer to MEAS:VOLT:DC? or MEAS:CURR:DC? (in amperes) as a reading in V or mA; an
// answer that is no number, or SCPI's over range and not a number (9.9E37, 9.91E37), is none,
// with the answer quoted in the error as scpiAnswerText shows it.
Meter::Reading scpiReading(Meter::Quantity quantity, const QByteArray &answer);
// An instrument's answer for a message: its first 60 bytes, those that are not printable ASCII
// (and the backslash) as \xNN, so that a meter's control characters never reach a terminal.
QString scpiAnswerText(const QByteArray &answer);

} // namespace testplan
