/*
 * Stores what was heard on a serial line as pcapng blocks, reads such files back and plays them
 * into an analyser. On the way out an event becomes a Record, and the writer wraps each record in
 * one block behind a section block and an interface block, which begin must put first. On the way
 * in, open checks those two leading blocks and takes the port and line settings from them, and
 * next then yields one record per call. Replay needs a reader already opened, since it times the
 * bytes by the line settings found there.
 */
#include "capture.h"

#include <QIODevice>
#include <QtEndian>

namespace listen {

namespace {

constexpr quint32 SectionHeader = 0x0A0D0D0A;
constexpr quint32 InterfaceDescription = 1;
constexpr quint32 EnhancedPacket = 6;
// Stored little-endian as 4D 3C 2B 1A. A capture in the other byte order reads back as a different
// number, and open refuses it.
constexpr quint32 ByteOrderMagic = 0x1A2B3C4D;

constexpr quint16 OptEnd = 0, OptComment = 1;
constexpr quint16 ShbUserAppl = 4;
constexpr quint16 IfName = 2, IfDescription = 3, IfSpeed = 8, IfTsResol = 9;
constexpr quint16 EpbFlags = 2;
constexpr quint32 FlagInbound = 1, FlagOutbound = 2, FlagCrcError = 1u << 24;

// The serial header's events.
constexpr quint8 DataSent = 0x01, DataReceived = 0x02;
// Four bytes of seconds, four of microseconds, one event, one for the control lines and two of
// footer. The writer must lay down exactly this many, because the reader skips them by this
// constant.
constexpr int SerialHeader = 12;

void putLe16(QByteArray &b, quint16 v) { char c[2]; qToLittleEndian(v, c); b.append(c, 2); }
void putLe32(QByteArray &b, quint32 v) { char c[4]; qToLittleEndian(v, c); b.append(c, 4); }
void putBe32(QByteArray &b, quint32 v) { char c[4]; qToBigEndian(v, c); b.append(c, 4); }
// The outer remainder keeps an aligned buffer from growing by four: 5 bytes get 3 zeros, 8 get
// none. It aligns the whole buffer, so a value is padded rightly only if it began on a multiple of
// four.
void pad(QByteArray &b) { b.append(QByteArray((4 - b.size() % 4) % 4, '\0')); }

// The length field counts the value without its padding, so a 5-byte value says 5 and takes 12
// bytes in all. Readers have to round up by themselves.
void option(QByteArray &b, quint16 code, const QByteArray &value)
{
    putLe16(b, code);
    putLe16(b, quint16(value.size()));
    b.append(value);
    pad(b);
}

// The 12 covers the type and the length, which stands both before and after the body: a 20-byte
// body makes a block of 32. The body is taken by value because it is padded here.
QByteArray blockOf(quint32 type, QByteArray body)
{
    pad(body);
    QByteArray b;
    const quint32 length = quint32(body.size() + 12);
    putLe32(b, type);
    putLe32(b, length);
    b.append(body);
    putLe32(b, length);
    return b;
}

quint16 le16(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 le32(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); }

// These texts are part of the stored format: the reader compares them to restore the kind.
// Rewording one would make captures written earlier come back as plain frames.
QString kindComment(Record::Kind kind)
{
    switch (kind) {
    case Record::Kind::BadCrc: return QStringLiteral("CRC error");
    case Record::Kind::Collision: return QStringLiteral("collision");
    case Record::Kind::NoFrame: return QStringLiteral("no frame");
    default: return {};
    }
}

} // namespace

Record recordOf(const Event &e, qint64 epochOffsetNs)
{
    Record r;
    r.bytes = e.frame.bytes;
    // Bytes of no frame carry their time in the event itself, and their direction stays at the
    // default Reply, so they are written as inbound.
    if (e.kind == Event::Kind::NoFrame) {
        r.epochNs = e.timeNs + epochOffsetNs;
        r.kind = Record::Kind::NoFrame;
        return r;
    }
    r.epochNs = e.frame.startNs + epochOffsetNs;
    r.direction = e.frame.direction;
    r.kind = e.frame.verdict == Verdict::BadCrc      ? Record::Kind::BadCrc
             : e.frame.verdict == Verdict::Collision ? Record::Kind::Collision
                                                     : Record::Kind::Frame;
    return r;
}

QString characterText(const LineTiming &line)
{
    const char parity = line.parity == 1 ? 'O' : line.parity == 2 ? 'E' : 'N';
    return QStringLiteral("8%1%2").arg(QLatin1Char(parity)).arg(line.stopBits);
}

bool CaptureWriter::begin(QIODevice *out, const QString &program, const QString &port, const LineTiming &line)
{
    m_out = out;
    QByteArray shb;
    putLe32(shb, ByteOrderMagic);
    putLe16(shb, 1);
    putLe16(shb, 0);
    putLe32(shb, 0xFFFFFFFF); // section length: not given
    putLe32(shb, 0xFFFFFFFF);
    option(shb, ShbUserAppl, program.toUtf8());
    option(shb, OptEnd, {});
    QByteArray idb;
    putLe16(idb, LinkTypeRtacSerial);
    putLe16(idb, 0);
    putLe32(idb, 0); // no snap length
    option(idb, IfName, port.toUtf8());
    // The reader parses this text again, so its form must hold: the rate, one blank, then three
    // characters.
    option(idb, IfDescription, QStringLiteral("%1 %2").arg(line.baud).arg(characterText(line)).toUtf8());
    QByteArray speed;
    const quint64 baud = quint64(line.baud);
    speed.append(reinterpret_cast<const char *>(&baud), 8); // little-endian on every platform we build for
    option(idb, IfSpeed, speed);
    option(idb, IfTsResol, QByteArray(1, char(9))); // nanoseconds
    option(idb, OptEnd, {});
    // The interface block is not attempted once the section block has failed.
    return put(blockOf(SectionHeader, shb)) && put(blockOf(InterfaceDescription, idb));
}

bool CaptureWriter::write(const Record &r)
{
    QByteArray data;
    const qint64 us = r.epochNs / 1000;
    // Only whole microseconds fit here: 1'700'000'000'123'456'789 ns gives 1'700'000'000 s and
    // 123'456 us. The last 789 ns survive in the packet's own time stamp, which is the one the
    // reader uses.
    putBe32(data, quint32(us / 1'000'000));
    putBe32(data, quint32(us % 1'000'000));
    data.append(char(r.outbound() ? DataSent : DataReceived));
    data.append('\0'); // control lines: a listener drives none
    data.append(2, '\0');
    data.append(r.bytes);

    QByteArray epb;
    putLe32(epb, 0);
    // A time before 1970 is stored as 0, since a negative number made unsigned would land far in
    // the future.
    const quint64 ts = quint64(std::max<qint64>(r.epochNs, 0));
    putLe32(epb, quint32(ts >> 32));
    putLe32(epb, quint32(ts & 0xFFFFFFFF));
    // Captured and original length are equal because nothing is cut. They include the serial
    // header but no padding: an 8-byte frame gives 20.
    putLe32(epb, quint32(data.size()));
    putLe32(epb, quint32(data.size()));
    epb.append(data);
    pad(epb);
    quint32 flags = r.outbound() ? FlagOutbound : FlagInbound;
    // A collision sets the same flag as a failed CRC, so only the comment option tells the two
    // apart.
    if (r.kind == Record::Kind::BadCrc || r.kind == Record::Kind::Collision)
        flags |= FlagCrcError;
    QByteArray f;
    putLe32(f, flags);
    option(epb, EpbFlags, f);
    if (const QString comment = kindComment(r.kind); !comment.isEmpty())
        option(epb, OptComment, comment.toUtf8());
    option(epb, OptEnd, {});
    if (!put(blockOf(EnhancedPacket, epb)))
        return false;
    ++m_records;
    return true;
}

bool CaptureWriter::put(const QByteArray &block)
{
    // A partial write counts as a failure too, and so does a writer that was never begun.
    if (!m_out || m_out->write(block) != block.size()) {
        m_error = m_out ? m_out->errorString() : QStringLiteral("no file");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

bool CaptureReader::block(quint32 *type, QByteArray *body)
{
    // Nothing left to read is the normal end and leaves m_error alone, while 1 to 7 bytes are a
    // fault. Callers tell the two apart by error().
    const QByteArray head = m_file.read(8);
    if (head.isEmpty())
        return false; // the end
    if (head.size() < 8) {
        m_error = QStringLiteral("the file ends within a block");
        return false;
    }
    *type = le32(head, 0);
    const quint32 length = le32(head, 4);
    // The lower bound also keeps the subtraction of 8 below from wrapping round, and the upper
    // bound limits how much one block can make us read.
    if (length < 12 || length % 4 != 0 || length > MaxBlock) {
        m_error = QStringLiteral("a block of %1 bytes: not a capture this program wrote").arg(length);
        return false;
    }
    const QByteArray rest = m_file.read(length - 8);
    // A block of 32 has 24 bytes left: 20 of body and the repeated length. The size is compared
    // first, so that the length is not read from a short buffer.
    if (rest.size() != qsizetype(length - 8) || le32(rest, rest.size() - 4) != length) {
        m_error = QStringLiteral("the file ends within a block, or a block's length is broken");
        return false;
    }
    *body = rest.left(rest.size() - 4);
    return true;
}

namespace {

// The options from `at` in a block's body: code -> value.
QHash<quint16, QByteArray> options(const QByteArray &body, qsizetype at)
{
    QHash<quint16, QByteArray> out;
    // A cut-off option ends the list but keeps those before it. A code that occurs twice keeps its
    // last value.
    while (at + 4 <= body.size()) {
        const quint16 code = le16(body, at);
        const quint16 length = le16(body, at + 2);
        at += 4;
        if (code == OptEnd || at + length > body.size())
            break;
        out.insert(code, body.mid(at, length));
        at += (length + 3) / 4 * 4;
    }
    return out;
}

} // namespace

bool CaptureReader::open(const QString &path)
{
    m_error.clear();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        m_error = m_file.errorString();
        return false;
    }
    quint32 type = 0;
    QByteArray body;
    if (!block(&type, &body) || type != SectionHeader || body.size() < 16 || le32(body, 0) != ByteOrderMagic) {
        // The block's own message is kept only if the file did begin with a section header. For
        // any other file a complaint about block lengths would mislead, so it is replaced.
        if (m_error.isEmpty() || type != SectionHeader)
            m_error = QStringLiteral("not a pcapng capture this program wrote");
        return false;
    }
    if (!block(&type, &body) || type != InterfaceDescription || body.size() < 8) {
        m_error = QStringLiteral("no interface where this program writes one");
        return false;
    }
    if (le16(body, 0) != LinkTypeRtacSerial) {
        m_error = QStringLiteral("link type %1, not %2 (serial frames)").arg(le16(body, 0)).arg(LinkTypeRtacSerial);
        return false;
    }
    const QHash<quint16, QByteArray> o = options(body, 8);
    // A missing option yields an empty value and is refused as well, because next takes the stored
    // times for nanoseconds without converting them.
    if (o.value(IfTsResol) != QByteArray(1, char(9))) {
        m_error = QStringLiteral("times not in nanoseconds: not a capture this program wrote");
        return false;
    }
    m_port = QString::fromUtf8(o.value(IfName));
    // "9600 8N1"
    const QStringList words = QString::fromUtf8(o.value(IfDescription)).split(QLatin1Char(' '));
    bool ok = false;
    const int baud = words.value(0).toInt(&ok);
    // A description without a usable rate is no fault: the line keeps the rate it had.
    if (ok && baud > 0)
        m_line.baud = baud;
    const QString character = words.value(1);
    // The data bits are not looked at. "8E2" gives parity 2 and two stop bits, and an unknown
    // parity letter counts as none.
    if (character.size() == 3) {
        m_line.parity = character[1] == QLatin1Char('O') ? 1 : character[1] == QLatin1Char('E') ? 2 : 0;
        m_line.stopBits = character[2] == QLatin1Char('2') ? 2 : 1;
    }
    return true;
}

std::optional<Record> CaptureReader::next()
{
    quint32 type = 0;
    QByteArray body;
    while (m_file.isOpen() && block(&type, &body)) {
        if (type != EnhancedPacket)
            continue; // blocks of no record
        // Five 32-bit fields come before the data: interface, two halves of the time, captured
        // length and original length.
        if (body.size() < 20) {
            m_error = QStringLiteral("a record too short");
            return std::nullopt;
        }
        const quint32 captured = le32(body, 12);
        if (captured < SerialHeader || 20 + qsizetype(captured) > body.size()) {
            m_error = QStringLiteral("a record's length is broken");
            return std::nullopt;
        }
        Record r;
        r.epochNs = qint64(quint64(le32(body, 4)) << 32 | le32(body, 8));
        r.bytes = body.mid(20 + SerialHeader, captured - SerialHeader);
        // The options start after the padded data: 21 captured bytes occupy 24, so they begin at
        // 44.
        const QHash<quint16, QByteArray> o = options(body, 20 + (captured + 3) / 4 * 4);
        const quint32 flags = o.value(EpbFlags).size() == 4 ? le32(o.value(EpbFlags), 0) : 0;
        const QString comment = QString::fromUtf8(o.value(OptComment));
        // The kind comes from the comment alone. A record with no comment, or an unknown one,
        // stays a Frame even if its CRC flag is set.
        if (comment == kindComment(Record::Kind::NoFrame))
            r.kind = Record::Kind::NoFrame;
        else if (comment == kindComment(Record::Kind::Collision))
            r.kind = Record::Kind::Collision;
        else if (comment == kindComment(Record::Kind::BadCrc))
            r.kind = Record::Kind::BadCrc;
        r.direction = (flags & 3) == FlagOutbound ? Direction::Request : Direction::Reply;
        return r;
    }
    return std::nullopt;
}

qint64 replay(CaptureReader &reader, Analyser &analyser, qint64 *epochOffsetNs,
              const std::function<bool(qint64 epochOffsetNs)> &afterRecord)
{
    const qint64 charNs = reader.line().characterNs();
    std::optional<qint64> origin;
    qint64 fed = 0;
    qint64 last = 0;
    while (const std::optional<Record> r = reader.next()) {
        // The first record sets time 0, and all later times are counted from it.
        if (!origin) {
            origin = r->epochNs;
            analyser.advance(0);
        }
        const qint64 start = r->epochNs - *origin;
        analyser.advance(start);
        // The time handed to feed is that of the last byte's end: 8 bytes at 1 ms a character end
        // 8 ms after the start.
        last = start + qint64(r->bytes.size()) * charNs;
        analyser.feed(r->bytes, last);
        ++fed;
        if (afterRecord && !afterRecord(*origin))
            break;
    }
    // Reached after the last record, a reader's fault or a refusal by afterRecord alike. Without
    // records it finishes at 0 and the offset is 0.
    analyser.finish(last);
    if (epochOffsetNs)
        *epochOffsetNs = origin.value_or(0);
    return fed;
}

} // namespace listen
