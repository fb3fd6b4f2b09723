// The cut of a line's echo on arbitrary requests and bytes back, in every mode: no crash; no
// byte lost or invented; an echo cut whole is the request; what is learned holds for every byte
// that follows; a copy of a read request at the head is never taken for its reply.

#include "echo.h"
#include "fuzzcheck.h"

#include <algorithm>

namespace {

bool sameHead(const QByteArray &request, const QByteArray &received)
{
    const qsizetype n = std::min(request.size(), received.size());
    return received.left(n) == request.left(n);
}

void checkCut(const QByteArray &request, const QByteArray &received, echo::Mode mode, echo::Known known,
              bool final, const echo::Cut &c)
{
    const bool learning = mode == echo::Mode::Auto && known == echo::Known::Unknown;
    FUZZ_CHECK(!(final && c.waiting));
    FUZZ_CHECK(c.echoBytes >= 0 && c.echoBytes <= received.size());
    if (c.waiting) {
        FUZZ_CHECK(c.reply.isEmpty());
    } else {
        // Every byte back is either the echo or the reply, in that order.
        FUZZ_CHECK(c.echoBytes + c.reply.size() == received.size());
        FUZZ_CHECK(received.mid(c.echoBytes) == c.reply);
        if (c.echoBytes > 0 && !c.corrupted)
            FUZZ_CHECK(received.left(c.echoBytes) == request);
    }
    if (c.corrupted) {
        FUZZ_CHECK(c.agreed < request.size());
        FUZZ_CHECK(received.left(c.agreed) == request.left(c.agreed));
    }
    const bool noEcho = mode == echo::Mode::Off || (mode == echo::Mode::Auto && known == echo::Known::Absent);
    if (noEcho || request.isEmpty()) {
        FUZZ_CHECK(c.reply == received && c.echoBytes == 0 && !c.waiting);
    }
    if (!learning)
        FUZZ_CHECK(c.learned == echo::Known::Unknown && !c.ambiguous);
    // Learned from what came back, never guessed.
    if (c.learned == echo::Known::Present)
        FUZZ_CHECK(received.startsWith(request));
    if (c.learned == echo::Known::Absent)
        FUZZ_CHECK(!sameHead(request, received));
    // A read's reply cannot equal its request: a whole copy at the head is the echo.
    if (learning && !request.isEmpty() && received.startsWith(request)
        && (request.size() < 2 || quint8(request.at(1)) != 0x06)) {
        FUZZ_CHECK(c.learned == echo::Known::Present && c.echoBytes == request.size());
    }
    if (c.ambiguous)
        FUZZ_CHECK(final && received == request);
}

} // namespace

int fuzz_echo(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    static const echo::Mode modes[] = {echo::Mode::Auto, echo::Mode::On, echo::Mode::Off};
    static const echo::Known knowns[] = {echo::Known::Unknown, echo::Known::Present, echo::Known::Absent};
    const echo::Mode mode = modes[in.byte() % 3];
    const echo::Known known = knowns[in.byte() % 3];
    const bool final = in.byte() & 1;
    const int n = in.byte() % 17;
    QByteArray request;
    for (int i = 0; i < n; ++i)
        request.append(char(in.byte()));
    // What came back: a part of one or two copies of the request, one byte perhaps changed, then
    // whatever else the input holds.
    const qsizetype copied = in.byte() % (2 * n + 1);
    const qsizetype flipAt = in.byte();
    const quint8 mask = in.byte();
    QByteArray received = (request + request).left(copied);
    if (mask != 0 && flipAt < received.size())
        received[flipAt] = char(quint8(received[flipAt]) ^ mask);
    received.append(reinterpret_cast<const char *>(data + in.pos), qsizetype(in.left()));

    const echo::Cut c = echo::cut(request, received, mode, known, final);
    checkCut(request, received, mode, known, final, c);

    // What an exchange learns, it learns for good: every byte after it tells the same. (It is
    // decided within a copy of the request and a byte or two more.)
    for (qsizetype k = 0; k < std::min(received.size(), qsizetype(2 * n + 2)); ++k) {
        const echo::Cut early = echo::cut(request, received.left(k), mode, known, false);
        checkCut(request, received.left(k), mode, known, false, early);
        if (early.learned != echo::Known::Unknown)
            FUZZ_CHECK(c.learned == early.learned);
    }
    return 0;
}
