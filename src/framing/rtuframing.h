#pragma once
// Framing of a Modbus RTU master: what the reply to a request must look like, and finding it in
// the bytes that came back. Pure: no port, no clock.
//
// A reply is taken as soon as the bytes expected for its request are in and its CRC holds; the
// master does not wait for the line to fall silent. Silence only matters for getting back in
// step after noise, which findReply does by looking for the reply at every offset.

#include <QByteArray>
#include <QString>

namespace master {

// The request frame: the station byte, the PDU (function and data), the CRC low byte first.
QByteArray requestFrame(quint8 station, const QByteArray &pdu);

// Length, CRC included, of the normal reply to a request frame (station, function, data, CRC):
// 01/02 -> 5 + one byte for every 8 coils or inputs, 03/04 -> 5 + 2 x quantity, 05/06/0F/10 -> 8.
// 0 for a request too short or of another function.
int expectedReplyLength(const QByteArray &request);

// Length, CRC included, of a request frame as a module cuts it off the line: 01/02/03/04/05/06
// -> 8, 0F/10 -> 9 + its byte count. 0 while the bytes that tell it are not all in (the function,
// and for 0F/10 its byte count), and for any other function: such a request ends only with the
// silence after it.
int expectedRequestLength(const QByteArray &request);

// Length, CRC included, of a reply frame from its own first bytes, without its request: an
// exception -> 5, 01/02/03/04 -> 5 + its byte count, 05/06/0F/10 -> 8. 0 while the bytes that tell
// it are not all in (the function, and for a read its byte count), and for any other function.
int replyLength(const QByteArray &reply);

// True when `frame` is a whole request of a length its function tells: exactly
// expectedRequestLength(frame) bytes, and its CRC holds. A module answers it at once, without
// waiting for the line to fall silent.
bool requestComplete(const QByteArray &frame);

// Length of an exception reply: station, function | 0x80, exception code, CRC.
constexpr int ExceptionReplyLength = 5;

// The longest RTU frame.
constexpr int MaxFrameLength = 256;

struct Found
{
    enum Kind {
        Incomplete, // no reply yet: more bytes may complete one
        Reply,      // `frame` answers the request
        Exception,  // `frame` is an exception reply to it; `exceptionCode` says which
        Refused,    // `frame` is a sound frame from the station that does not answer the
                    // request (`why` says how); it is not taken as the reply
    } kind = Incomplete;
    QByteArray frame;
    int exceptionCode = 0;
    QString why;
    int foreign = 0; // sound frames from other stations that were passed over
};

// Looks for the reply to `request` in `received`, the bytes read since the request went out.
// Frames from other stations and bytes that form no frame with a valid CRC are passed over, so
// that noise before the reply, a reply split over several reads and other stations' traffic are
// all handled. A frame from the station with a valid CRC that answers another request (another
// function, byte count, register or echoed value) is Refused: the window takes any frame with a
// valid CRC, a program must not.
// A request to the broadcast address 0 takes a reply whatever its station byte: nothing says
// whether a module answers a broadcast with 0 or with its own address (the function, the byte
// count and the CRC must still hold).
Found findReply(const QByteArray &received, const QByteArray &request);

} // namespace master
