// Prints what the expert view's parameter table costs on a line that keeps real timing (the
// simulator's --paced): "全部读取" of the whole module at 9600 and 115200 bit/s, against the wire
// time of its frames (each frame's bytes at the line's character time, the module's response time
// and the 3.5-character gap after each exchange; aim within 1.3x) and against reading the same
// values with the standard window's buttons, one click a value, each waiting its designed
// 100 ms of silence and 300 ms timer after the reply.
// Figures only; nothing here passes or fails.

#include "catalogue.h"
#include "pagehost.h"
#include "paramtablepage.h"
#include "processes.h"
#include "sio.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int ResponseMs = 5; // the simulator's default module response time

class BenchHost : public PageHost
{
public:
    BenchHost(const QString &device, qint32 baud)
    {
        lineSpec.port = port::fromText(device);
        lineSpec.line.baud = baud;
    }
    std::optional<LineSpec> openLine() const override { return lineSpec; }
    std::optional<int> station() const override { return 1; }
    bool takePort(LineWork &) override { return true; }
    void returnPort(qint32) override {}
    void logFrame(bool sent, const QByteArray &frame) override
    {
        bytes += int(frame.size());
        exchanges += sent ? 1 : 0;
    }
    void setStation(int) override {}
    LineSpec lineSpec;
    int bytes = 0, exchanges = 0;
};

void readAllFigures(qint32 baud)
{
    SimProcess sim({QStringLiteral("--static"), QStringLiteral("--paced"), QStringLiteral("--baud"), QString::number(baud)});
    BenchHost host(sim.port(), baud);
    ParamTablePage page(host);
    const auto readOnce = [&] {
        host.bytes = host.exchanges = 0;
        QElapsedTimer t;
        t.start();
        page.button("cmdReadAll")->click();
        while (page.working())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return double(t.nsecsElapsed()) / 1e6;
    };
    readOnce(); // warm-up
    const double ms = readOnce();
    const master::LineSettings line{baud, 0, 1};
    const double charMs = master::RtuMaster::charTimeMs(line);
    const double wire = host.bytes * charMs + host.exchanges * (master::RtuMaster::interFrameGapMs(line) + ResponseMs);
    // One click of a panel's read button: the request and a one-register reply on the wire, the
    // module's response, then the window's 100 ms of silence (seen on its 50 ms poll, 25 ms late
    // on average) and its 300 ms timer before the reply is decoded.
    const double click = 15 * charMs + ResponseMs + 100 + 25 + 300;
    const int values = int(module::catalogue().size());
    std::printf("全部读取 at %6d bit/s: %d values in %d requests, %d bytes: %.1f ms; wire time %.1f ms, ratio %.2f "
                "(aim <= 1.30); %d clicks of the standard window: about %.0f ms (%.0fx)\n",
                baud, values, host.exchanges, host.bytes, ms, wire, ms / wire, values, values * click,
                values * click / ms);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    for (qint32 baud : {9600, 115200})
        readAllFigures(baud);
    return 0;
}
