/*
 * Holds the line settings shared by the whole process, and turns setting texts, open notes and
 * driver results into values or messages. The line control is kept behind a mutex and handed in
 * and out as a copy, while the echo mode is a single atomic. Reading the settings store changes
 * nothing by itself: its result takes effect only once a caller passes it to sio_setLineControl().
 * The other functions share no state with these two settings.
 */
#include "linecontrol.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSettings>

#include <atomic>

namespace {

// A static within a function is built at its first use, under the language's own guard, so a call
// made during the start-up of another source file still finds it ready.
QMutex &controlLock()
{
    static QMutex lock;
    return lock;
}

// Gives a reference to the shared value itself, so controlLock() must be held for as long as it is
// used.
SioLineControl &lineControlSet()
{
    static SioLineControl control;
    return control;
}

// One value with no companion to stay in step with, so it needs no lock.
std::atomic<echo::Mode> echoMode{echo::Mode::Auto};

} // namespace

void sio_setLineControl(const SioLineControl &control)
{
    QMutexLocker locker(&controlLock());
    lineControlSet() = control;
}

SioLineControl sio_lineControl()
{
    QMutexLocker locker(&controlLock());
    // The copy is made before the locker lets go, so a caller never sees a half-written set.
    return lineControlSet();
}

std::optional<bool> sio_switchFromText(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("on") || t == QLatin1String("yes") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("off") || t == QLatin1String("no") || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<int> sio_delayFromText(const QString &text)
{
    bool ok = false;
    // Base 10 is fixed: "010" is 10, and "0x10" is refused, as are "2.5" and empty text. Both ends
    // of the range are taken: 0 and 100 pass, 101 does not.
    const int ms = text.trimmed().toInt(&ok, 10);
    if (!ok || ms < 0 || ms > SioLineControl::MaxDelayMs)
        return std::nullopt;
    return ms;
}

SioLineControl sio_lineControlFromSettings(QMap<QString, QString> *refused)
{
    const QSettings settings;
    SioLineControl control;
    const auto text = [&settings](const QString &key) { return settings.value(key).toString(); };
    const auto refuse = [refused](const QString &key, const QString &sentence) {
        if (refused)
            refused->insert(key, sentence);
    };
    // A missing key and an empty value look the same here: the default stays and nothing is
    // refused.
    const auto readSwitch = [&](const QString &key, bool &into) {
        const QString value = text(key);
        if (value.isEmpty())
            return;
        if (const auto on = sio_switchFromText(value))
            into = *on;
        else
            refuse(key, QStringLiteral("%1 takes true or false (on/off, yes/no, 1/0), not \"%2\"").arg(key, value));
    };
    const auto readDelay = [&](const QString &key, int &into) {
        const QString value = text(key);
        if (value.isEmpty())
            return;
        if (const auto ms = sio_delayFromText(value))
            into = *ms;
        else
            refuse(key, QStringLiteral("%1 takes 0 to %2 (ms), not \"%3\"").arg(key, QString::number(SioLineControl::MaxDelayMs), value));
    };
    readSwitch(QStringLiteral("Config/RS485"), control.rs485);
    readDelay(QStringLiteral("Config/RS485DelayBeforeMs"), control.delayBeforeMs);
    readDelay(QStringLiteral("Config/RS485DelayAfterMs"), control.delayAfterMs);
    readSwitch(QStringLiteral("Config/RtsToggle"), control.rtsToggle);
    readSwitch(QStringLiteral("Config/LowLatency"), control.lowLatency);
    // Has to come after both switches are read. RS-485 mode wins, and the delays already read stay
    // as they are.
    if (control.rs485 && control.rtsToggle) {
        control.rtsToggle = false;
        refuse(QStringLiteral("Config/RtsToggle"),
               QStringLiteral("Config/RS485 and Config/RtsToggle are both on, and they exclude each other"));
    }
    return control;
}

QStringList sio_openNoteLines(const SioOpenNote &note, const QString &portName)
{
    QStringList lines;
    if (note.networkPort)
        lines.append(QStringLiteral("direction control: %1 is a network port; its device server drives the line")
                         .arg(portName));
    if (note.rs485)
        lines.append(note.rs485DelaysDropped
                         ? QStringLiteral("rs485: on (the driver toggles RTS; it has no delays)")
                         : QStringLiteral("rs485: on (delays %1/%2 ms)").arg(note.delayBeforeMs).arg(note.delayAfterMs));
    if (note.rtsToggle)
        lines.append(note.noRtsLine ? QStringLiteral("rts-toggle: %1 has no RTS line; only the wait after each write is kept")
                                          .arg(portName)
                                    : QStringLiteral("rts-toggle: on"));
    // Every outcome is listed and there is no default, so a compiler can warn when a new one is
    // added.
    switch (note.lowLatency) {
    case SioOpenNote::LowLatency::Refused:
        // Both texts go in with one arg() call; were the calls chained, a "%2" in the port name
        // would be taken for a place to fill.
        lines.append(QStringLiteral("low latency: %1 refused it (%2); a USB adapter may hold each reply until "
                                    "its latency timer runs out")
                         .arg(portName, note.lowLatencyWhy));
        break;
    case SioOpenNote::LowLatency::Ignored:
        lines.append(QStringLiteral("low latency: the driver of %1 has no such setting").arg(portName));
        break;
    case SioOpenNote::LowLatency::AlreadyOn:
        lines.append(QStringLiteral("low latency: already on"));
        break;
    case SioOpenNote::LowLatency::Set:
        lines.append(QStringLiteral("low latency: on"));
        break;
    case SioOpenNote::LowLatency::NotAsked:
        break;
    }
    return lines;
}

bool sio_isUsbSerial(const QString &deviceName, const QString &sysfsDevice)
{
    // A USB device's sysfs path runs through its bus: /sys/devices/.../usb1/1-2/1-2:1.0/...
    static const QRegularExpression usbBus(QStringLiteral("/usb\\d+/"));
    // A known path decides alone: a device named ttyUSB0 whose path has no part such as "/usb1/"
    // is not counted as USB.
    if (!sysfsDevice.isEmpty())
        return usbBus.match(sysfsDevice).hasMatch();
    // The part after the last slash, or the whole name when it has none: "/dev/ttyUSB0" gives
    // "ttyUSB0".
    const QString name = deviceName.section(QLatin1Char('/'), -1);
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

SioOpenNote::LowLatency sio_lowLatencyOutcome(int readError, bool wasOn, int writeError, bool keptOn, QString *why)
{
    using L = SioOpenNote::LowLatency;
    // The error of reading goes before that of writing, since it is the earlier step. `why` is
    // left untouched in every other outcome.
    if (readError != 0 || writeError != 0) {
        if (why)
            *why = qt_error_string(readError != 0 ? readError : writeError);
        return L::Refused;
    }
    if (wasOn)
        return L::AlreadyOn;
    // A write without error is not enough: the flag read back afterwards tells whether the driver
    // kept it.
    return keptOn ? L::Set : L::Ignored;
}

void sio_setEchoMode(echo::Mode mode) { echoMode = mode; }

echo::Mode sio_echoMode() { return echoMode; }
