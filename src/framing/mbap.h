#pragma once
// Modbus TCP framing (MBAP) for a port behind a Modbus TCP gateway. The layers above speak RTU
// whatever the port: a request leaves as an RTU frame and is wrapped here, and a reply comes
// back here as MBAP and is handed up as the RTU frame the module itself would have sent.
//
//   RTU  01 | 03 00 1E 00 01 | E4 0C                  station, PDU, CRC (low byte first)
//   MBAP 00 07 | 00 00 | 00 06 | 01 | 03 00 1E 00 01   transaction, protocol 0, length of what
//                                                      follows, unit id (= station), PDU
//
// Pure functions: no sockets, no state beyond their arguments (fuzzed as they stand).

#include <QByteArray>
#include <QString>

#include <optional>

namespace mbap {

constexpr int HeaderLength = 7;  // transaction id, protocol id, length, unit id
constexpr int LengthEnd = 6;     // the bytes that say how long the frame is
constexpr int MaxPduLength = 253; // as in an RTU frame of 256 bytes: station, PDU, CRC
// The length field counts the unit id and the PDU: 2 (a function alone) to 254.
constexpr int MinLengthField = 2;
constexpr int MaxLengthField = 1 + MaxPduLength;
constexpr int MaxFrameLength = HeaderLength + MaxPduLength;

// An MBAP frame: transaction id, protocol id 0, the length of what follows, unit id, PDU.
QByteArray frame(quint16 transaction, quint8 unit, const QByteArray &pdu);

// The MBAP request for an RTU request frame (station byte, PDU, CRC). Nothing when `rtu` is not
// a whole frame whose CRC holds: such bytes are never put on a gateway's connection.
std::optional<QByteArray> wrapRequest(quint16 transaction, const QByteArray &rtu);

// Why a frame from the gateway was not taken for the reply.
enum class Drop {
    OtherTransaction, // another transaction id: a late reply to an earlier request
    OtherUnit,        // from another unit id than the one asked
    BadLength,        // a length field that does not fit the PDU it carries, or out of range
    BadProtocol,      // a protocol id other than 0 (Modbus)
    Cut,              // bytes of a frame that never came whole
};
// "another transaction id", "another unit id", "length field does not match the data",
// "protocol id is not 0", "frame cut short"
QString dropText(Drop why);

struct Taken
{
    enum Kind {
        Incomplete, // no whole frame yet: wait for more bytes
        Reply,      // `rtu` answers the request
        Dropped,    // `frame` was not the reply (`why`); look again at what is left
    } kind = Incomplete;
    QByteArray rtu;   // the reply as RTU: unit id as the station byte, the PDU, the CRC computed
    QByteArray frame; // the MBAP bytes taken off the stream (for a trace)
    Drop why = Drop::Cut;
};

// Takes the first frame off the front of `stream`, the bytes the gateway sent, and judges it
// against the request it should answer (its transaction id and unit id; unit 0, a broadcast, takes
// any unit). A frame whose header cannot be trusted (protocol id not 0, a length out of range)
// leaves the stream out of step: everything in it is dropped at once.
Taken takeFrame(QByteArray &stream, quint16 transaction, quint8 unit);

// The PDU length a reply's own content calls for: function 03/04 from its byte count, 06 and 10
// five bytes, an exception two; nothing when its content does not say (another function, too
// short to tell), and then the length field is taken as it stands.
std::optional<int> pduLengthOf(const QByteArray &pdu);

} // namespace mbap
