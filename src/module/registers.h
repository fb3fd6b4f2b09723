#pragma once
// The module's register numbers, one place for the console's panels, the parameter catalogue,
// the command line and the simulator. A block's register for a channel is its first register
// plus the channel's position (0 for CH1). Registers travel high byte first.

#include <QtGlobal>

namespace module::regs {

constexpr quint16 RawCount = 0x0000;          // + c: raw count, protocol 1 (fn 03) and 2 (fn 04)
constexpr quint16 StationAddress = 0x001E;
constexpr quint16 BaudCode = 0x001F;
constexpr quint16 Temperature = 0x0020;       // signed tenths of a degree
constexpr quint16 Identity = 0x0021;
constexpr quint16 StopBitsCode = 0x0022;
constexpr quint16 ParityCode = 0x0023;
constexpr quint16 Restart = 0x0025;           // write-only: the restart key
constexpr quint16 Reading = 0x0028;           // + c: signed tenths, -2048 for a failed reading
constexpr quint16 PhysicalUpper = 0x003C;     // + c: signed tenths
constexpr quint16 PhysicalLower = 0x0050;     // + c: signed tenths
constexpr quint16 InputRange = 0x00C8;        // + c: range code
constexpr quint16 SensorType = 0x00DC;        // one for the whole module
constexpr quint16 LinkReset = 0x0109;         // write-only: the reset key
constexpr quint16 DisplayMode = 0x0118;       // + c: 0 raw count, 1 physical value
constexpr quint16 FixedCalibration = 0x017C;  // one register whichever channel
constexpr quint16 QirellCount = 0x0190;       // + c
constexpr quint16 OutputValue = 0x01A4;       // + d
constexpr quint16 OutputCalibration = 0x01B8; // + d, signed
constexpr quint16 PowerUpValue = 0x01F4;      // + d
constexpr quint16 OutputSource = 0x0208;      // + d: 0 set value, 1..8 input CH1..CH8
constexpr quint16 OutputUpper = 0x021C;       // + d: signed tenths
constexpr quint16 OutputLower = 0x0230;       // + d: signed tenths
constexpr quint16 ConversionRate = 0x0258;    // + c: 0 off, 1..8 rate (1 also reads as "enabled")

constexpr int InputChannels = 8;
constexpr int OutputChannels = 2;

} // namespace module::regs
