#pragma once
// The simulated module's registers: link parameters, the two analog outputs and the eight input
// channels, with the module's own rules for which values it accepts. Pure: no I/O, no timers;
// time comes from an injectable clock so that the reset window and the drift can be tested
// without waiting.

#include "registers.h"

#include <QRandomGenerator>
#include <QtGlobal>
#include <QVector>
#include <array>
#include <functional>
#include <optional>

namespace sim {

// Register numbers as the console addresses them.
namespace reg = ::module::regs;

constexpr int InputChannels = ::module::regs::InputChannels;
constexpr int OutputChannels = ::module::regs::OutputChannels;
constexpr quint16 FailedReading = 0xF800;     // -2048
constexpr quint16 QirellOpen = 0x7FF0;
constexpr quint16 QirellOver = 0x7FFF;

// The module's serial line settings, as codes in the console's lists.
struct LinkSettings
{
    quint16 address = 1;
    quint16 baudCode = 5;     // position in the rate list: 5 = 9600
    quint16 stopBitsCode = 0; // 0 "1.0", 1 "1.5", 2 "2.0"
    quint16 parityCode = 0;   // 0 none, 1 odd, 2 even
    bool operator==(const LinkSettings &) const = default;
};

// Bit rate of a baud-rate code, 0 for the codes the module does not support (0, 1, beyond 11).
int baudForCode(int code);
// Code of a bit rate, -1 for a rate the module does not have.
int codeForBaud(int baud);

// An output wired to an input on the module's terminals, both counted from 0 (out1, in1).
struct Wire
{
    int output = 0;
    int input = 0;
};

struct ModuleOptions
{
    LinkSettings link;         // the settings the module powers up with
    quint16 identity = 2571;
    quint16 restartKey = 0x55AA;
    quint16 resetKey = 0xA55A;
    bool drift = true;         // false: readings stay at their set values
    // How long a restart by key or a link reset takes: the module hears nothing and answers
    // nothing for this many milliseconds after the write that restarts it (whose reply still
    // goes out). 0: it is back at once.
    int restartMs = 0;

    // The bench around the module, in the simulator's model of it (analog.h). An output feeds
    // each input it is wired to (an input has one wire at most; a wire that names no output or
    // input is left out): the input reads the output's signal and does not drift.
    QVector<Wire> wires;
    // The gain error of each output, in percent, which its full-scale trim corrects.
    std::array<double, OutputChannels> outputErrorPct{};
    // Every read of a reading is off by up to this many of its units (0.2: +-2 tenths), drawn
    // anew each time, wired or not; 0: none. The draws follow noiseSeed and the identity.
    double inputNoise = 0;
    quint32 noiseSeed = 0;
};

class RegisterBank
{
public:
    // Monotonic milliseconds. The default clock is a QElapsedTimer started with the bank.
    using Clock = std::function<qint64()>;

    enum class Space { Holding, Input };           // function 03 / function 04
    enum class Status { Ok, NoRegister, BadValue }; // exception 02 / exception 03
    enum class Fault { None, Failed, Open, Shorted };

    explicit RegisterBank(const ModuleOptions &options = {}, Clock clock = {});

    // Reads `count` registers from `first`, all at the same instant. NoRegister when any of
    // them does not exist in that space; `out` is then left empty.
    Status read(Space space, quint16 first, quint16 count, QVector<quint16> &out) const;

    // Writes `values` from `first`, all or nothing: NoRegister when any register is absent or
    // read-only, BadValue when any value is refused (nothing is written then). Writing the
    // restart key to 0x0025 restarts the module; writing the reset key to 0x0109 within 2 s of
    // power-up or restart restores 9600 8N1 at address 1, later it is refused with BadValue.
    // Either one leaves the module restarting for ModuleOptions::restartMs; the 2 s count from
    // the end of a restart, when the module is back.
    Status write(quint16 first, const QVector<quint16> &values);

    // For tests and the command line. get() reads one holding register as function 03 would
    // (0 for a register that does not exist). set() stores a value without the module's checks
    // and side effects; for a reading register it sets the value the drift moves around (a
    // wired input reads its output instead).
    // Raw counts are worked out from the reading, the ranges and the fault, and cannot be set.
    quint16 get(quint16 address) const;
    void set(quint16 address, quint16 value);

    void setChannelFault(int channel, Fault fault);
    Fault channelFault(int channel) const;
    void setDrift(bool on) { m_drift = on; }
    bool drift() const { return m_drift; }

    // The output's signal as a share of its full scale F, count / 16000 * gain (analog.h): 1 is
    // 10 V on a voltage input or the meter's volts, 20 mA on a current input or its amperes.
    double outputShare(int output) const;
    // The output a write reached last (its value or its calibration trim), 0 before any.
    int lastWrittenOutput() const { return m_lastOutput; }
    // The output wired to input `channel`, -1 for none.
    int wiredOutput(int channel) const;

    // Power cycle: the stored link settings take effect, the 2 s reset window opens again and
    // the outputs take their power-up values. A restart by key does the same.
    void powerUp();
    // Settings the module answers under now, and those it has stored for its next restart.
    LinkSettings activeLink() const { return m_active; }
    LinkSettings storedLink() const { return m_stored; }
    int restartCount() const { return m_restarts; }
    // Whether the module is still restarting after a restart by key or a link reset: it is off
    // the line then (RtuSlave answers nothing and carries nothing out).
    bool restarting() const { return m_clock() < m_backMs; }

    const ModuleOptions &options() const { return m_options; }

private:
    // One instant of a read: its time, and the noise each reading has in it, drawn once for
    // each channel the read reaches, so that a reading and its raw counts agree.
    struct Instant
    {
        qint64 now = 0;
        std::array<std::optional<int>, InputChannels> noise{};
    };
    // What an input channel measures at an instant: its reading in tenths, and where its
    // signal lies in the analog range (0..1).
    struct Sample
    {
        double tenths = 0;
        double fraction = 0;
    };
    bool readOne(Space space, quint16 address, Instant &at, quint16 &value) const;
    Status check(quint16 address, quint16 value) const;
    void store(quint16 address, quint16 value);
    qint16 readingAt(int channel, qint64 now) const;
    Sample sample(int channel, Instant &at) const;
    int noiseOf(int channel, Instant &at) const;

    ModuleOptions m_options;
    Clock m_clock;
    bool m_drift;
    LinkSettings m_active;
    LinkSettings m_stored;
    qint64 m_powerUpMs = 0;
    qint64 m_backMs = 0; // a restart by key or a link reset ends here
    int m_restarts = 0;
    int m_lastOutput = 0;
    int m_noiseTenths = 0;             // the most noise of a reading
    mutable QRandomGenerator m_noise; // a read draws the noise of its readings

    qint16 m_temperature = 253;
    quint16 m_sensorType = 0x00;
    quint16 m_fixedCalibration = 0;
    struct Input
    {
        qint16 reading = 0;     // tenths; the drift moves around it
        qint16 upper = 1000;
        qint16 lower = 0;
        quint16 rangeCode = 66; // 4~20mA
        quint16 displayMode = 1;
        quint16 rate = 1;
        Fault fault = Fault::None;
        int wiredFrom = -1; // the output that feeds it
    };
    std::array<Input, InputChannels> m_in{};
    struct Output
    {
        quint16 value = 0;
        quint16 calibration = 0;
        quint16 powerUp = 0;
        quint16 source = 0;
        quint16 upper = 1000;
        quint16 lower = 0;
    };
    std::array<Output, OutputChannels> m_out{};
};

} // namespace sim
