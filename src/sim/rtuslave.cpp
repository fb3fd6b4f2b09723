/*
 * Turns one request frame into the module's reply. Frames that are damaged or meant for another
 * station are met with silence; the rest are split by function, their words go to the register
 * bank, and the bank's status decides between a normal reply and an exception. Nothing is kept
 * here between frames: what lasts is in the bank.
 */
#include "rtuslave.h"

#include "codec.h"

namespace sim {

namespace {

quint16 word(const QByteArray &f, int at)
{
    // High byte first. Without quint8, a signed char of 0xF8 would extend its sign over the high
    // byte.
    return quint16(quint8(f[at]) << 8 | quint8(f[at + 1]));
}

void appendWord(QByteArray &f, quint16 v)
{
    f.append(char(v >> 8));
    f.append(char(v & 0xFF));
}

using codec::withCrc;

QByteArray exception(char address, char function, quint8 code)
{
    QByteArray body;
    body.append(address);
    // The top bit marks an exception: 0x03 goes back as 0x83.
    body.append(char(quint8(function) | 0x80));
    body.append(char(code));
    return withCrc(body);
}

quint8 exceptionFor(RegisterBank::Status s)
{
    return s == RegisterBank::Status::NoRegister ? 0x02 : 0x03;
}

} // namespace

std::optional<QByteArray> RtuSlave::handle(const QByteArray &frame)
{
    const int n = int(frame.size());
    if (m_bank.restarting() || n < 4 || !codec::CheckCRC(frame, n))
        return std::nullopt;
    const quint8 address = quint8(frame[0]);
    // The active address counts; a stored one waits for the next restart.
    if (address != 0 && address != m_bank.activeLink().address)
        return std::nullopt;

    const char a = frame[0];
    const char fn = frame[1];
    switch (quint8(fn)) {
    case 0x03:
    case 0x04: {
        if (n != 8)
            return std::nullopt;
        const quint16 first = word(frame, 2), count = word(frame, 4);
        // 125 registers make 250 data bytes, which still fit the reply's one-byte count.
        if (count < 1 || count > 125)
            return exception(a, fn, 0x03);
        QVector<quint16> values;
        const auto space = fn == 0x03 ? RegisterBank::Space::Holding : RegisterBank::Space::Input;
        const auto s = m_bank.read(space, first, count, values);
        if (s != RegisterBank::Status::Ok)
            return exception(a, fn, exceptionFor(s));
        QByteArray body;
        body.append(a);
        body.append(fn);
        body.append(char(count * 2));
        for (quint16 v : values)
            appendWord(body, v);
        return withCrc(body);
    }
    case 0x06: {
        if (n != 8)
            return std::nullopt;
        const auto s = m_bank.write(word(frame, 2), {word(frame, 4)});
        if (s != RegisterBank::Status::Ok)
            return exception(a, fn, exceptionFor(s));
        return frame; // the echo of the request
    }
    case 0x10: {
        // Byte 6 may be read only once n is known to reach it.
        if (n < 9 || n != 9 + quint8(frame[6]))
            return std::nullopt;
        const quint16 first = word(frame, 2), count = word(frame, 4);
        // With the two counts in agreement, the loop below stops short of the CRC: 2 registers
        // fill bytes 7 to 10 of 13.
        if (count < 1 || count > 123 || quint8(frame[6]) != count * 2)
            return exception(a, fn, 0x03);
        QVector<quint16> values;
        for (int i = 0; i < count; ++i)
            values.append(word(frame, 7 + 2 * i));
        const auto s = m_bank.write(first, values);
        if (s != RegisterBank::Status::Ok)
            return exception(a, fn, exceptionFor(s));
        // Address, function, first register and count; the shortened frame needs a CRC of its own.
        return withCrc(frame.left(6));
    }
    default:
        return exception(a, fn, 0x01);
    }
}

} // namespace sim
