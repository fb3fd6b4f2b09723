#pragma once
// What a port is, known without opening it: the device behind a number, the kind of link, a
// port's text as a user gives it, the ports there are, and why an open failed. Every front end
// asks here and words the answers in its own language.
//
//   const port::Facts p = port::fromText("COM3");
//   if (p.number == 0) refuse(...);
//   if (p.link == port::Link::Gateway) ...

#include <QString>
#include <QVector>

#include <memory>

class PortMap;

namespace port {

// How a port reaches the line: a serial port of the PC, a serial device server (tcp://) that
// passes the RTU frames on, or a Modbus TCP gateway (mbtcp://) that runs the line itself.
enum class Link { Serial, DeviceServer, Gateway };

struct Facts
{
    QString text;   // as the user named it: "COM3", a device path, tcp://host:port, mbtcp://host
    int number = 0; // the serial stand-in's port number; 0 when the text names no port
    QString device; // what the number stands for: a device path, COMn, tcp://..., mbtcp://...
    Link link = Link::Serial;

    bool network() const { return link != Link::Serial; } // a device server or a gateway
    bool gateway() const { return link == Link::Gateway; }
};

// The PC side of the line: rate in bit/s, parity 0 none / 1 odd / 2 even, 1 or 2 stop bits.
struct LineSettings
{
    qint32 baud = 9600;
    int parity = 0;
    int stopBits = 1;
};

// A port resolved once and how its line is set: what a front end hands down to open it.
struct Line
{
    Facts port;
    LineSettings line;
};

// The stop bits of an entry of the window's list 停止位 (0 one, 1 two): the one place where the
// list's index becomes 1 or 2.
constexpr int stopBitsOfIndex(int index) { return index == 1 ? 2 : 1; }

// The port for -p text or a list entry: "COM3" or "3" through the port map (1..100), a device
// path (relative ones from the working folder), tcp://host:port or mbtcp://host[:port]. A device
// named by its path gets a number of this process's own beyond the map's (from 101). A number
// the settings store or RV42_PORTS maps is looked up there alone; the system's ports are listed
// only for a number they leave free, and never for a path or an address.
Facts fromText(const QString &text);
// The facts of a port number.
Facts of(int number);
// The device behind a number: the port map's, or one named by path; empty for none. The
// configured entries first (a mapped number never moves, PortMap::build), then the system's.
QString deviceOf(int number);
Link linkOf(int number);
bool isNetwork(int number);
bool isGateway(int number);
// Whether the device is a pseudo-terminal (socat links, TCP bridges, the simulator): it has no
// modem lines and the kernel drops parity on it.
bool isPty(int number);

// A number for a device given by its path: the port map's number when the settings store or
// RV42_PORTS map the device (the system's ports are not walked for it), else a number of this
// process's own beyond the map's range (from 101), which opens and names like a mapped one.
// 0 for an empty path.
int forDevice(const QString &device);

// Every number from 1 to 100 that stands for a device, in order; nothing is opened.
QVector<int> mapped();
// The numbers from 1 to 100 whose ports open now, in order: each is opened and closed again at
// once, its line left as it is (no direction control, no latency asked for), all at the same
// time, and none waited on longer than a time limit (PortProbe: a port whose open does not come
// back in time goes into `noAnswer`). A device server or a gateway is listed as mapped:
// connecting at every listing would make it as slow as the network. `ownOpen`, a port this
// program holds open, is listed without a try.
QVector<int> openable(int ownOpen = 0, QVector<int> *noAnswer = nullptr);

// While a batch lives, the port map is built once instead of at every look-up (a search that
// opens port after port; listing the ports).
class MapBatch
{
public:
    MapBatch();
    ~MapBatch();
    MapBatch(const MapBatch &) = delete;
    MapBatch &operator=(const MapBatch &) = delete;
};

// Why a port did not open, as one value: what went wrong, the device, and the system's words
// where it said something.
struct Failure
{
    enum class Kind {
        None,
        NotFound,       // no such device, or no device mapped to the number
        InUse,          // another program has it (Windows answers any second open "access denied")
        NoPermission,   // the device is there and this user may not open it
        DeviceError,    // the device is there and the system would not open it: `system` says why
        Settings,       // it opened and did not take the line settings (or is open here already)
        BadRate,        // the PC's port has no setting for the rate asked for
        HostNotFound,   // a network port's host name is unknown
        Refused,        // a network port refused the connection
        ConnectTimeout, // a network port did not answer within the connect time-out
        Rs485Refused,   // the driver would not take RS-485 mode: `system` says why; nothing was sent
        RtsRefused,     // it would not set its RTS line for RTS toggling: likewise
    };
    Kind kind = Kind::None;
    QString device;
    QString system;             // the system's words ("Invalid function."), where it gave any
    bool dialoutRemedy = false; // NoPermission where joining the group dialout gives the right (Linux)

    bool ok() const { return kind == Kind::None; }
};

} // namespace port
