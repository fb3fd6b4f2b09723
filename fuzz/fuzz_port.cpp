// A port's text on arbitrary bytes, as a network address (tcp://host:port, mbtcp://host[:port])
// and as an RV42_PORTS list: no crash; an address accepted is the whole text (scheme, host, port
// digits to the end) and reads back the same when written out; a list's entries taken, written
// out, are taken the same; a refusal names an entry of the list as it stands, and quotes only
// what the entry holds.

#include "fuzzcheck.h"
#include "portmap.h"

namespace {

void checkAddress(const QString &text)
{
    QString why;
    const auto a = PortMap::networkAddress(text, &why);
    if (!a) {
        FUZZ_CHECK(!why.isEmpty());
        return;
    }
    FUZZ_CHECK(!a->host.isEmpty() && a->port >= 1);
    const QString scheme = a->gateway ? QStringLiteral("mbtcp://") : QStringLiteral("tcp://");
    FUZZ_CHECK(text.startsWith(scheme, Qt::CaseInsensitive));
    const QString host = a->host.contains(QLatin1Char(':')) ? QLatin1Char('[') + a->host + QLatin1Char(']') : a->host;
    const QString rest = text.mid(scheme.size());
    FUZZ_CHECK(rest.startsWith(host));
    const QString port = rest.mid(host.size());
    if (port.isEmpty()) {
        FUZZ_CHECK(a->gateway && a->port == PortMap::GatewayPort);
    } else {
        FUZZ_CHECK(port.startsWith(QLatin1Char(':')) && port.size() > 1);
        for (const QChar c : port.mid(1))
            FUZZ_CHECK(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        FUZZ_CHECK(port.mid(1).toUInt() == a->port);
    }
    const auto again = PortMap::networkAddress(scheme + host + QLatin1Char(':') + QString::number(a->port));
    FUZZ_CHECK(again && again->host == a->host && again->port == a->port && again->gateway == a->gateway);
}

// The pieces of `why` in quotes are the entry's own text, and nothing outside them is a
// placeholder left unfilled.
void checkQuoted(const QString &why, const QString &entry)
{
    const QStringList pieces = why.split(QLatin1Char('"'));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i % 2 == 1)
            FUZZ_CHECK(entry.contains(pieces[i]));
        else
            FUZZ_CHECK(!pieces[i].contains(QLatin1Char('%')));
    }
}

void checkList(const QString &text)
{
    QStringList refused;
    const QMap<int, QString> taken = PortMap::parseList(text, &refused);
    const QStringList entries = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    FUZZ_CHECK(taken.size() + refused.size() <= entries.size());
    QStringList written;
    for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
        FUZZ_CHECK(it.key() >= PortMap::FirstPort && it.key() <= PortMap::LastPort);
        FUZZ_CHECK(!it.value().isEmpty() && !it.value().contains(QLatin1Char(';')));
        written.append(QStringLiteral("COM%1=").arg(it.key()) + it.value());
    }
    QStringList none;
    FUZZ_CHECK(PortMap::parseList(written.join(QLatin1Char(';')), &none) == taken);
    FUZZ_CHECK(none.isEmpty());

    const QString head = QStringLiteral("RV42_PORTS entry \"");
    for (const QString &sentence : std::as_const(refused)) {
        FUZZ_CHECK(sentence.startsWith(head));
        // Which entry: the one whose text, as it stands, the sentence goes on with.
        const QString tail = sentence.mid(head.size());
        const QString *named = nullptr;
        for (const QString &e : entries) {
            const QString entry = e.trimmed();
            if (!entry.isEmpty() && tail.startsWith(entry + QStringLiteral("\" not taken: "))
                && (!named || entry.size() > named->size()))
                named = &e;
        }
        FUZZ_CHECK(named != nullptr);
        const QString entry = named->trimmed();
        if (!entry.contains(QLatin1Char('"')))
            checkQuoted(tail.mid(entry.size() + 13), entry);
    }
}

} // namespace

int fuzz_port(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkAddress(text);
    checkList(text);
    return 0;
}
