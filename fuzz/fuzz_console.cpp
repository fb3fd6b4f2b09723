// Every reply branch of the console on arbitrary reply bytes: one window, a pending code picked
// by the input, the rest handed to the port object as received and decoded by ParseReply.

#include "codec.h"
#include "frmmain.h"
#include "fuzzcheck.h"
#include "messages.h"
#include "ui_frmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>

#include <climits>
#include <memory>

namespace {

// Every code the console knows, plus some it does not (1, 18, 99, 255, extremes).
const int Codes[] = {-1, 0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 20,
                     21, 22, 28, 31, 32, 33, 50, 51, 54, 55, 56, 57, 60, 61, 62, 1,  18, 99, 255,
                     INT_MAX, INT_MIN};

struct Console
{
    QTemporaryDir config;
    std::unique_ptr<frmMain> form;
    int boxes = 0;
};

Console *console = nullptr;

} // namespace

void fuzz_console_init()
{
    if (console)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "fuzz_console";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    console = new Console;
    // The fuzzer never touches the user's settings nor a real port.
    qputenv("XDG_CONFIG_HOME", console->config.path().toLocal8Bit());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, console->config.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, console->config.path());
    QCoreApplication::setOrganizationName(QStringLiteral("rv42-fuzz"));
    QCoreApplication::setApplicationName(QStringLiteral("rv42-fuzz"));
    qputenv("RV42_PORTS", "COM1=/nonexistent/rv42-fuzz");
    messages::setSink([](const messages::Message &) { ++console->boxes; });
    console->form = std::make_unique<frmMain>();
}

// Input: the pending code's index, a flags byte (bit 0: append a valid CRC so the branch runs on
// arbitrary content; bits 1, 2: tick AD_OR_MA, V_OR_I, which the output branches read), then the
// received bytes.
int fuzz_console(const uint8_t *data, size_t size)
{
    fuzz_console_init();
    if (size < 2)
        return 0;
    frmMain &form = *console->form;
    const int code = Codes[data[0] % (sizeof Codes / sizeof Codes[0])];
    const uint8_t flags = data[1];
    QByteArray received(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    if ((flags & 0x01) && !received.isEmpty())
        received = *codec::frameFromHexText(codec::GetHEXString(received));

    form.ui->AD_OR_MA->setChecked(flags & 0x02);
    form.ui->V_OR_I->setChecked(flags & 0x04);
    form.ui->txtMonitor->clear();
    form.PendingCmd = code;
    // A receive buffer left over from an earlier input must not count.
    form.oComm->GetData();

    form.oComm->Receive(received.constData(), int(received.size()));
    form.ParseReply();
    QCoreApplication::processEvents();

    FUZZ_CHECK(form.PendingCmd == code);
    FUZZ_CHECK(form.oComm->DataLen() == 0 || code == -1);
    const bool valid = received.size() >= 3 && codec::CheckCRC(received, int(received.size()));
    const QString monitor = form.ui->txtMonitor->toPlainText();
    const bool logged = monitor.contains(QStringLiteral("接收: "));
    FUZZ_CHECK(logged == (valid && code != -1));
    if (logged)
        FUZZ_CHECK(monitor.contains(codec::GetHEXString(received)));
    return 0;
}
