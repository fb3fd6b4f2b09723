#include "meterend.h"

#include "analog.h"
#include "simulator.h"
#include "tcpclients.h"
#include "tcpend.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

namespace sim {

namespace {

// What a broken meter sends in place of a number.
constexpr const char *kGarbage = "#?~!*%@&";

// Whether `word` is the keyword in its short or its long form, as SCPI takes it.
bool keyword(const QByteArray &word, const char *shortForm, const char *longForm)
{
    return word == shortForm || word == longForm;
}

} // namespace

Meter::Meter(Simulator &line, QObject *parent) : QObject(parent), m_line(line) {}

Meter::~Meter()
{
    stop();
}

bool Meter::start(const QString &host, quint16 port)
{
    stop();
    QString url;
    m_server = listenTcp(this, host, port, QStringLiteral("meter"), &url, &m_error);
    if (!m_server)
        return false;
    m_address = url.mid(url.indexOf(QLatin1String("://")) + 3); // host:port, no scheme
    m_answered = 0;
    connect(m_server, &QTcpServer::newConnection, this, &Meter::takeClients);
    return true;
}

void Meter::stop()
{
    for (const auto &c : m_connections)
        dropClient(this, c->socket);
    m_connections.clear();
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

void Meter::takeClients()
{
    const auto refused = [this](const QString &why) { emit closed(why); };
    while (QTcpSocket *socket = nextClient(m_server, m_connections.size(), kMaxClients, refused)) {
        auto c = std::make_unique<Connection>();
        c->socket = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        m_connections.push_back(std::move(c));
        readFrom(socket);
    }
}

// Cuts what the client sent into lines; a line too long for a command is skipped to its end,
// so that the buffer stays small whatever comes.
void Meter::readFrom(QTcpSocket *socket)
{
    const auto find = [this, socket]() -> Connection * {
        for (const auto &c : m_connections)
            if (c->socket == socket)
                return c.get();
        return nullptr;
    };
    const QByteArray bytes = socket->readAll();
    for (char ch : bytes) {
        Connection *c = find();
        if (!c)
            return; // the meter went away at a line before
        if (ch != '\n') {
            if (c->buffer.size() < kMaxLine)
                c->buffer.append(ch);
            else
                c->overlong = true;
            continue;
        }
        QByteArray line = std::exchange(c->buffer, QByteArray());
        if (std::exchange(c->overlong, false)) {
            emit unknownCommand(line.left(32) + "... (longer than " + QByteArray::number(kMaxLine) + " characters)");
            continue;
        }
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.trimmed().isEmpty())
            take(*c, line);
    }
}

void Meter::take(Connection &c, const QByteArray &line)
{
    emit commandReceived(line);
    const Kind kind = kindOf(line);
    if (m_options.fault == Fault::CloseAfter && kind != Kind::Unknown && kind != Kind::Command
        && m_answered >= m_options.closeAfter) {
        goAway();
        return;
    }
    const std::optional<QByteArray> answer = reply(line);
    if (!answer)
        return;
    ++m_answered;
    c.socket->write(*answer + '\n');
    c.socket->flush();
    emit answerSent(*answer);
}

void Meter::drop(QTcpSocket *socket)
{
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [socket](const auto &c) { return c->socket == socket; });
    if (it == m_connections.end())
        return;
    socket->disconnect(this);
    socket->deleteLater();
    m_connections.erase(it);
}

void Meter::goAway()
{
    emit closed(QStringLiteral("gone after %1 answers: every connection closed, none taken from now on").arg(m_answered));
    // No connection is taken from now on before any is closed: a client told of the close may
    // try again at once, and must find nothing there.
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    // Later: this comes from a slot of one of the sockets it closes.
    for (const auto &c : m_connections) {
        c->socket->disconnect(this);
        c->socket->disconnectFromHost();
        c->socket->deleteLater();
    }
    m_connections.clear();
}

Meter::Kind Meter::kindOf(const QByteArray &command)
{
    // The header, up to the parameters; a leading colon is the root, as SCPI allows.
    QByteArray header = command.trimmed().toUpper();
    const qsizetype space = header.indexOf(' ');
    if (space >= 0)
        header.truncate(space);
    if (header == "*IDN?")
        return Kind::Identify;
    if (header == "*RST" || header == "*CLS")
        return Kind::Command;
    if (header.startsWith(':'))
        header.remove(0, 1);
    if (!header.endsWith('?'))
        return Kind::Unknown;
    header.chop(1);
    const QList<QByteArray> words = header.split(':');
    if ((words.size() != 2 && words.size() != 3) || !keyword(words[0], "MEAS", "MEASURE")
        || (words.size() == 3 && words[2] != "DC"))
        return Kind::Unknown;
    if (keyword(words[1], "VOLT", "VOLTAGE"))
        return Kind::Volts;
    if (keyword(words[1], "CURR", "CURRENT"))
        return Kind::Amps;
    return Kind::Unknown;
}

int Meter::measuredOutput() const
{
    if (m_options.output)
        return *m_options.output;
    return m_line.moduleCount() > 0 ? m_line.bank(0).lastWrittenOutput() : 0;
}

std::optional<QByteArray> Meter::reply(const QByteArray &command)
{
    const Kind kind = kindOf(command);
    switch (kind) {
    case Kind::Unknown:
        emit unknownCommand(command);
        return std::nullopt;
    case Kind::Command:
        return std::nullopt;
    case Kind::Identify:
        return QByteArray(kIdentity);
    case Kind::Volts:
    case Kind::Amps:
        break;
    }
    if (m_options.fault == Fault::Silent)
        return std::nullopt;
    if (m_options.fault == Fault::Garbage)
        return QByteArray(kGarbage);
    const double share = m_line.moduleCount() > 0 ? m_line.bank(0).outputShare(measuredOutput()) : 0.0;
    return scientific(kind == Kind::Volts ? share * analog::FullVolts : share * analog::FullMilliamps / 1000);
}

QByteArray Meter::scientific(double value)
{
    if (value == 0)
        value = 0; // no "-0"
    const QByteArray digits = QByteArray::number(value, 'E', 8); // C locale, whatever the system's
    return value < 0 ? digits : '+' + digits;
}

} // namespace sim
