/*
 * Turns a meter's address text into an object that yields readings in volts or milliamps, over a
 * text line or from an operator. makeMeter checks the text and builds the meter without
 * connecting; open() then makes the connection and has to succeed before measure() is of use. On a
 * line, each measurement goes through one query-and-answer exchange, and the answer is checked and
 * scaled before it becomes a reading. Failures come back as text for the record, not as
 * exceptions.
 */
#include "meter.h"

#include "instrumentline.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace testplan {

namespace {

constexpr quint16 ScpiPort = 5025;
constexpr qint32 DefaultSerialRate = 9600;

// Why the meter's port did not open, in the record's words.
QString failureText(const port::Failure &f)
{
    using K = port::Failure::Kind;
    // There is no default, so a compiler that warns about unhandled enumerators points out a new
    // kind. Settings and None leave the switch for the text at the end.
    switch (f.kind) {
    case K::NotFound: return QStringLiteral("not found");
    case K::InUse: return QStringLiteral("in use by another program");
    case K::NoPermission: return QStringLiteral("no permission to open it");
    case K::HostNotFound: return QStringLiteral("host not found");
    case K::Refused: return QStringLiteral("connection refused");
    case K::ConnectTimeout: return QStringLiteral("no answer within the connect time-out");
    case K::BadRate: return QStringLiteral("this port cannot use that rate");
    case K::DeviceError:
    case K::Rs485Refused:
    case K::RtsRefused: return QStringLiteral("the system would not open it (%1)").arg(f.system);
    case K::Settings:
    case K::None: break;
    }
    return QStringLiteral("it does not take the line settings");
}

// SCPI over a line of text: a LAN instrument's socket (a raw TCP connection) or a serial port.
class ScpiMeter final : public Meter
{
public:
    ScpiMeter(QString kind, QString address, QString portText, qint32 baud)
        : m_kind(std::move(kind)), m_address(std::move(address)), m_portText(std::move(portText)), m_baud(baud)
    {
    }

    QString kind() const override { return m_kind; }
    QString address() const override { return m_address; }

    bool open(QString *identity, QString *error) override
    {
        const port::Failure f = m_line.open(m_portText, m_baud);
        if (!f.ok()) {
            *error = QStringLiteral("the meter %1: %2").arg(m_address, failureText(f));
            return false;
        }
        const auto idn = query("*IDN?", error);
        if (!idn)
            return false;
        *identity = QString::fromUtf8(*idn).trimmed();
        // The answer is trimmed first, so one of nothing but spaces counts as empty too and the
        // meter is refused.
        if (identity->isEmpty()) {
            *error = QStringLiteral("the meter %1 answered *IDN? with an empty line").arg(m_address);
            return false;
        }
        return true;
    }

    Reading measure(Quantity quantity, const QString &) override
    {
        Reading r;
        const QByteArray command = quantity == Quantity::Voltage ? "MEAS:VOLT:DC?" : "MEAS:CURR:DC?";
        const auto answer = query(command, &r.error);
        // query has already put the reason into r.error, and r.value is still empty, which marks
        // the reading as failed.
        if (!answer)
            return r;
        return scpiReading(quantity, *answer);
    }

    void close() override { m_line.close(); }

private:
    // One exchange: clear old input, send, wait for a line. The clearing must come before the
    // write; after it, the answer just asked for could be thrown away. Without it, an answer
    // arriving after a time-out would be taken for the next query's.
    std::optional<QByteArray> query(const QByteArray &command, QString *error)
    {
        m_line.discardInput(); // an answer that came late belongs to an earlier query
        QString why;
        if (!m_line.write(command + "\n", &why)) {
            *error = QStringLiteral("the meter %1: %2").arg(m_address, why);
            return std::nullopt;
        }
        const auto answer = m_line.readLine(MeterTimeoutMs, &why);
        if (!answer) {
            *error = QStringLiteral("the meter %1 did not answer %2: %3").arg(m_address, QString::fromLatin1(command), why);
            return std::nullopt;
        }
        return answer;
    }

    QString m_kind;
    QString m_address;
    QString m_portText;
    qint32 m_baud;
    InstrumentLine m_line;
};

// The operator reads the meter.
class ManualMeter final : public Meter
{
public:
    // The operator is not owned and may be null; measure() then reports an error, while open()
    // still succeeds.
    explicit ManualMeter(Operator *op) : m_operator(op) {}
    QString kind() const override { return QStringLiteral("manual"); }
    QString address() const override { return QStringLiteral("manual"); }
    bool open(QString *identity, QString *) override
    {
        *identity = QStringLiteral("read by the operator");
        return true;
    }
    Reading measure(Quantity quantity, const QString &what) override
    {
        Reading r;
        // stopped stays false here, which sets a missing operator apart from one who gave no
        // reading.
        if (!m_operator) {
            r.error = QStringLiteral("no one to read the meter");
            return r;
        }
        r.value = m_operator->reading(what, quantity == Quantity::Voltage ? QStringLiteral("V") : QStringLiteral("mA"));
        if (!r.value) {
            // No reading ends the run as the operator's stop, worded by why none came.
            r.stopped = true;
            // Asked straight after reading(), since unanswered() speaks of the last question only.
            // An empty text means the operator chose to stop.
            r.error = m_operator->unanswered();
            if (r.error.isEmpty())
                r.error = QStringLiteral("the operator stopped at the meter's reading of %1").arg(what);
        }
        return r;
    }
    void close() override {}

private:
    Operator *m_operator;
};

} // namespace

QString scpiAnswerText(const QByteArray &answer)
{
    // The limit counts bytes of the answer, not characters shown: 60 control bytes become 240
    // characters, as each takes four.
    constexpr qsizetype Shown = 60;
    QString text;
    for (qsizetype i = 0; i < std::min(answer.size(), Shown); ++i) {
        // Where char is signed, a byte such as 0xB0 would be negative and come out wrong in hex;
        // uchar keeps it at 176, shown as \xb0.
        const auto c = uchar(answer.at(i));
        text += c >= 0x20 && c < 0x7f && c != '\\' ? QString(QLatin1Char(char(c)))
                                                   : QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return answer.size() > Shown ? text + QStringLiteral("…") : text;
}

Meter::Reading scpiReading(Meter::Quantity quantity, const QByteArray &answer)
{
    Meter::Reading r;
    // Used only in the messages, so it must match the command ScpiMeter::measure sends.
    const char *command = quantity == Meter::Quantity::Voltage ? "MEAS:VOLT:DC?" : "MEAS:CURR:DC?";
    const std::optional<double> v = scpiNumber(answer);
    if (!v) {
        r.error = QStringLiteral("the meter answered \"%1\" to %2, which is not a number")
                      .arg(scpiAnswerText(answer), QLatin1String(command));
        return r;
    }
    // SCPI's "not a number" and "over range" are 9.91E37 and 9.9E37.
    if (std::abs(*v) >= 9e37) {
        r.error = QStringLiteral("the meter is over range (\"%1\" to %2)").arg(scpiAnswerText(answer), QLatin1String(command));
        return r;
    }
    // Current arrives in amperes: 0.01999 becomes 19.99 mA. Voltage is passed on as it came.
    r.value = quantity == Meter::Quantity::Current ? *v * 1000.0 : *v;
    return r;
}

std::optional<double> scpiNumber(const QByteArray &answer)
{
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\s*$"));
    const QString text = QString::fromLatin1(answer);
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // "1e999" fits the pattern but is too large for a double, so it ends here as no number.
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

std::unique_ptr<Meter> makeMeter(const QString &text, Operator *op, QString *error)
{
    const QString t = text.trimmed();
    if (t == QLatin1String("manual"))
        return std::make_unique<ManualMeter>(op);
    if (t.startsWith(QLatin1String("scpi://"))) {
        QString host = t.mid(7);
        QString port = QString::number(ScpiPort);
        // HOST, HOST:PORT, [IPv6]:PORT
        const qsizetype close = host.lastIndexOf(QLatin1Char(']'));
        const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
        // A colon splits off a port only after the bracket or when it is the only one.
        // "[::1]:5026" splits at 5, past the bracket at 4; "[::1]" and a bare "::1" keep the
        // default port.
        if (colon > close && (host.startsWith(QLatin1Char('[')) || host.count(QLatin1Char(':')) == 1)) {
            port = host.mid(colon + 1);
            host = host.left(colon);
        }
        const QString portText = QStringLiteral("tcp://%1:%2").arg(host, port);
        if (host.isEmpty() || port::fromText(portText).number == 0) {
            *error = QStringLiteral("\"%1\" names no meter: give scpi://HOST or scpi://HOST:PORT").arg(text);
            return nullptr;
        }
        return std::make_unique<ScpiMeter>(QStringLiteral("scpi"), t, portText, DefaultSerialRate);
    }
    if (t.startsWith(QLatin1String("serial:"))) {
        const QStringList parts = t.mid(7).split(QLatin1Char(','));
        // Starts true because toInt does not run, and so does not set it, when no rate is given.
        bool ok = true;
        const qint32 rate = parts.size() > 1 ? parts.at(1).trimmed().toInt(&ok) : DefaultSerialRate;
        // split gives at least one part even for empty text, so at(0) exists. "serial:COM4,9600,8"
        // has three parts and is refused, as is a rate of 0.
        if (parts.size() > 2 || parts.at(0).trimmed().isEmpty() || !ok || rate <= 0) {
            *error = QStringLiteral("\"%1\" names no meter: give serial:PORT or serial:PORT,RATE (serial:COM4,9600)").arg(text);
            return nullptr;
        }
        if (port::fromText(parts.at(0).trimmed()).number == 0) {
            *error = QStringLiteral("\"%1\": \"%2\" names no port").arg(text, parts.at(0).trimmed());
            return nullptr;
        }
        return std::make_unique<ScpiMeter>(QStringLiteral("serial"), t, parts.at(0).trimmed(), rate);
    }
    *error = QStringLiteral("\"%1\" names no meter: give scpi://HOST[:PORT], serial:PORT[,RATE] or manual").arg(text);
    return nullptr;
}

} // namespace testplan
