#include "echo.h"

#include <QString>

#include <optional>

namespace echo {

namespace {

// The reply to a write of one register is a copy of the request.
bool replyMayEqualRequest(const QByteArray &request)
{
    return request.size() >= 2 && quint8(request.at(1)) == 0x06;
}

// The leading bytes of `received` that are the request's.
int agreeing(const QByteArray &request, const QByteArray &received)
{
    const qsizetype most = std::min(request.size(), received.size());
    qsizetype k = 0;
    while (k < most && request.at(k) == received.at(k))
        ++k;
    return int(k);
}

// The echo is there: the request's length of bytes is cut off, whatever they are.
Cut present(const QByteArray &request, const QByteArray &received, bool final)
{
    Cut c;
    c.agreed = agreeing(request, received);
    const qsizetype n = request.size();
    if (received.size() < n) {
        if (received == request.left(received.size()) && !final) {
            c.waiting = true;
            c.echoBytes = int(received.size());
            return c;
        }
        if (!final) {
            c.waiting = true; // a broken echo: its length is the request's, the reply comes after it
            c.echoBytes = int(received.size());
            return c;
        }
        c.corrupted = true;
        c.echoBytes = int(received.size());
        return c;
    }
    c.echoBytes = int(n);
    c.corrupted = received.left(n) != request;
    c.reply = received.mid(n);
    return c;
}

} // namespace

Cut cut(const QByteArray &request, const QByteArray &received, Mode mode, Known known, bool final)
{
    const Known effective = mode == Mode::Off ? Known::Absent : mode == Mode::On ? Known::Present : known;
    if (effective == Known::Absent || request.isEmpty()) {
        Cut c;
        c.reply = received;
        return c;
    }
    if (effective == Known::Present)
        return present(request, received, final);

    // Learning (auto, nothing known yet).
    Cut c;
    const qsizetype n = request.size();
    const qsizetype same = std::min(n, received.size());
    if (received.left(same) != request.left(same)) {
        c.learned = Known::Absent; // the bytes back are not the request: the line does not echo
        c.reply = received;
        return c;
    }
    if (received.size() < n) {
        // A beginning of the request so far: an echo, or a reply that starts as its request does.
        if (final)
            c.reply = received; // nothing learned: the exchange is framed as it stands
        else
            c.waiting = true;
        return c;
    }
    // A whole copy of the request came back.
    if (!replyMayEqualRequest(request)) {
        c = present(request, received, final);
        c.learned = Known::Present;
        return c;
    }
    const QByteArray after = received.mid(n);
    if (after.isEmpty()) {
        if (final) {
            // One copy and the exchange is over: the reply without an echo, or the echo without
            // a reply. Nothing is learned from it.
            c.ambiguous = true;
            c.reply = received;
        } else {
            c.waiting = true;
        }
        return c;
    }
    // More came after the first copy: the first was the echo.
    c = present(request, received, final);
    c.learned = Known::Present;
    return c;
}

std::optional<Mode> modeFromText(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("auto"))
        return Mode::Auto;
    if (t == QLatin1String("on"))
        return Mode::On;
    if (t == QLatin1String("off"))
        return Mode::Off;
    return std::nullopt;
}

QString modeText(Mode mode)
{
    switch (mode) {
    case Mode::On: return QStringLiteral("on");
    case Mode::Off: return QStringLiteral("off");
    case Mode::Auto: break;
    }
    return QStringLiteral("auto");
}

} // namespace echo
