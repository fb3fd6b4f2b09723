/*
 * Turns the buttons of the input-channel panels into register reads and writes sent through the
 * shared round trip, and puts the replies back into the form. A read sets PendingCmd to one of
 * this panel's codes and sends a hex body; the reply comes later, to the branch that
 * registerBranches tied to that code during construction. Writes set PendingCmd to 0, for which
 * the panel registers no branch. The panel keeps no values of its own: the form's controls hold
 * the channel, the inputs and the results.
 */
#include "inputpanel.h"

#include "messages.h"
#include "module.h"
#include "registers.h"
#include "roundtrip.h"
#include "typedchoice.h"
#include "ui_frmMain.h"

#include <QCoreApplication>
#include <QComboBox>

namespace {

// A single space, not an empty string. Boxes get it before most reads, so an old value can't pass
// for the new answer.
const QString Blank = QStringLiteral(" ");

// No entry chosen: the list shows "请选择" again.
void clearChoice(QComboBox *list)
{
    // The index goes first: in an editable list, dropping the selection also empties the edit
    // text, which would wipe a placeholder set earlier.
    list->setCurrentIndex(-1);
    list->setEditText(list->placeholderText());
}

// Registers of the module (number + channel where the register is per channel).
constexpr int TemperatureRegister = module::regs::Temperature;
// Base of eight consecutive registers: channel index n is read at base + n.
constexpr int ReadingRegister = module::regs::Reading;
constexpr int UpperRegister = module::regs::PhysicalUpper;
constexpr int LowerRegister = module::regs::PhysicalLower;
constexpr int SensorTypeRegister = module::regs::SensorType;
constexpr int DisplayModeRegister = module::regs::DisplayMode;
constexpr int RateRegister = module::regs::ConversionRate; // also the sensor enable, seen through another list

// The prompts are functions, not constants, so tr() runs at each use and follows the language
// installed at that moment.
QString ChooseChannel() { return InputPanel::tr("请先选择通道"); }
QString Choose() { return InputPanel::tr("请先选择\r\n"); }
QString ChooseMode() { return InputPanel::tr("请先选择模式\r\n"); }
QString ChooseType() { return InputPanel::tr("请先选择类型\r\n"); }

// Function 03 for one register (count 00 01). The reply carries its value in bytes 3 and 4, high
// byte first, after address, function and byte count.
QString readOne(int reg) { return QStringLiteral("03 ") + module::reg(reg) + QStringLiteral(" 00 01"); }

// Function 0x10 from `first`: eight registers, byte count 16, each register 00 vv.
QString writeAll(int first, int value)
{
    // 00 08 is the register count and 10 the byte count in hex, 8 x 2 = 16. With value 2 the data
    // is 00 02 eight times, so the value must fit one byte.
    return QStringLiteral("10 ") + module::reg(first) + QStringLiteral(" 00 08 10")
        + (QStringLiteral(" 00 ") + module::hexByte(value)).repeated(8);
}

// Reading rule: "错误" for a failed reading, else the tenths; a blank where the reply lacks
// the word.
void showReading(QLineEdit *box, const Reply &r, int at)
{
    const auto w = r.word(at);
    // The word is signed: 0xFFF6 is -10, which in tenths means minus 1.0.
    const QString text = w ? module::readingText(qint16(*w)) : Blank;
    box->setText(text == module::kFailedReadingText ? QCoreApplication::translate("module", "错误") : text);
}

// Range rule: the tenths, -2048 included.
void showLimit(QLineEdit *box, const Reply &r)
{
    // No failure text here: a limit may be any signed value, for example 0xFF9C is -100, or minus
    // 10.0.
    const auto w = r.word(3);
    box->setText(w ? module::tenthsText(qint16(*w)) : Blank);
}

// Byte 4 as the list position; a position the list lacks leaves it as it is.
void showPosition(QComboBox *list, const Reply &r)
{
    // The low byte of the register is enough, as the writes send the high byte as 00. With four
    // entries, byte 3 selects the last and byte 4 changes nothing.
    const auto b = r.at(4);
    if (!b)
        clearChoice(list);
    else if (*b < list->count())
        list->setCurrentIndex(*b);
}

} // namespace

// The form and the round trip are held by reference and must outlive the panel. The branches
// capture the form's widgets rather than the panel, so they too need the form alive when a reply
// comes.
InputPanel::InputPanel(Ui::frmMain &form, RoundTrip &roundTrip)
    : m_ui(form), m_roundTrip(roundTrip)
{
    Ui::frmMain &ui = form;
    connect(ui.Command8, &QPushButton::clicked, this, &InputPanel::Command8_Click);
    connect(ui.Command9, &QPushButton::clicked, this, &InputPanel::Command9_Click);
    connect(ui.Command10, &QPushButton::clicked, this, &InputPanel::Command10_Click);
    connect(ui.Command11, &QPushButton::clicked, this, &InputPanel::Command11_Click);
    // The button numbers run backwards from here: Command31 down to Command28 read CH5 to CH8.
    connect(ui.Command31, &QPushButton::clicked, this, &InputPanel::Command31_Click);
    connect(ui.Command30, &QPushButton::clicked, this, &InputPanel::Command30_Click);
    connect(ui.Command29, &QPushButton::clicked, this, &InputPanel::Command29_Click);
    connect(ui.Command28, &QPushButton::clicked, this, &InputPanel::Command28_Click);
    connect(ui.Command12, &QPushButton::clicked, this, &InputPanel::Command12_Click);
    connect(ui.Command25, &QPushButton::clicked, this, &InputPanel::Command25_Click);
    connect(ui.Command27, &QPushButton::clicked, this, &InputPanel::Command27_Click);
    connect(ui.Command26, &QPushButton::clicked, this, &InputPanel::Command26_Click);
    connect(ui.Command34, &QPushButton::clicked, this, &InputPanel::Command34_Click);
    connect(ui.Command35, &QPushButton::clicked, this, &InputPanel::Command35_Click);
    connect(ui.Command33, &QPushButton::clicked, this, &InputPanel::Command33_Click);
    connect(ui.Command43, &QPushButton::clicked, this, &InputPanel::Command43_Click);
    connect(ui.Command42, &QPushButton::clicked, this, &InputPanel::Command42_Click);
    connect(ui.Command32, &QPushButton::clicked, this, &InputPanel::Command32_Click);
    connect(ui.Command44, &QPushButton::clicked, this, &InputPanel::Command44_Click);
    connect(ui.Command45, &QPushButton::clicked, this, &InputPanel::Command45_Click);
    connect(ui.Command51, &QPushButton::clicked, this, &InputPanel::Command51_Click);
    connect(ui.Command50, &QPushButton::clicked, this, &InputPanel::Command50_Click);
    connect(ui.Command49, &QPushButton::clicked, this, &InputPanel::Command49_Click);
    connect(ui.Command48, &QPushButton::clicked, this, &InputPanel::Command48_Click);
    registerBranches();
}

// The order matters: index n is also the offset into ReadChannelCodes and from the first reading
// register.
std::array<QLineEdit *, 8> InputPanel::channelBoxes() const
{
    Ui::frmMain &ui = m_ui;
    return {ui.CH1, ui.CH2, ui.CH3, ui.CH4, ui.CH5, ui.CH6, ui.CH7, ui.CH8};
}

// Gives the channel counted from 0, ready to be added to a base register. The prompt is shown
// here, so a caller that gets nothing just returns.
std::optional<int> InputPanel::channel() const
{
    const int c = m_ui.CHx->currentIndex();
    if (c < 0) {
        messages::prompt(ChooseChannel());
        return std::nullopt;
    }
    return c;
}

void InputPanel::registerBranches()
{
    Ui::frmMain &ui = m_ui;
    const auto boxes = channelBoxes();
    // The codes come from the table because they are not consecutive: CH4 has 5, but CH5 has 11.
    for (int n = 0; n < 8; ++n)
        m_roundTrip.registerBranch(ReadChannelCodes[size_t(n)], [box = boxes[size_t(n)]](const Reply &r) { showReading(box, r, 3); });
    // Each pair of the read-all reply on its own: a failed or missing channel does not touch
    // the others.
    m_roundTrip.registerBranch(ReadAll, [boxes](const Reply &r) {
        // Each channel takes two bytes after the three header bytes: CH1 starts at byte 3, CH2 at
        // 5, CH8 at 17.
        for (int n = 0; n < 8; ++n)
            showReading(boxes[size_t(n)], r, 3 + 2 * n);
    });
    m_roundTrip.registerBranch(ReadTemperature, [box = ui.NtcTemp](const Reply &r) { showReading(box, r, 3); });
    // The module's type code is not the list position, so it is translated here; Command26_Click
    // translates the other way before writing.
    m_roundTrip.registerBranch(ReadSensorType, [list = ui.Array_type](const Reply &r) {
        const auto b = r.at(4);
        if (!b)
            clearChoice(list);
        else
            list->setCurrentIndex(module::sensorTypeListIndex(*b));
    });
    m_roundTrip.registerBranch(ReadDisplayMode, [list = ui.disp_m](const Reply &r) { showPosition(list, r); });
    // This branch and the next decode the same register. Only the pending code decides which of
    // the two lists shows the answer.
    m_roundTrip.registerBranch(ReadRate, [list = ui.CV_EN](const Reply &r) { showPosition(list, r); });
    m_roundTrip.registerBranch(ReadSensorEnable, [list = ui.Sensor_EN](const Reply &r) { showPosition(list, r); });
    m_roundTrip.registerBranch(ReadUpper, [box = ui.Conversion_H](const Reply &r) { showLimit(box, r); });
    m_roundTrip.registerBranch(ReadLower, [box = ui.Conversion_L](const Reply &r) { showLimit(box, r); });
}

// n must be 0 to 7, as it indexes both arrays unchecked. For n = 4 the CH5 box is blanked, code 11
// is set and the fifth reading register is read.
void InputPanel::readChannel(int n)
{
    channelBoxes()[size_t(n)]->setText(Blank);
    // Set before sending, since this code picks the branch that will decode the reply.
    m_roundTrip.PendingCmd = ReadChannelCodes[size_t(n)];
    m_roundTrip.sendCommand(readOne(ReadingRegister + n));
}

// One request for all eight readings. The boxes are blanked first, and a channel the reply lacks
// stays blank.
void InputPanel::Command12_Click()
{
    for (QLineEdit *box : channelBoxes())
        box->setText(Blank);
    m_roundTrip.PendingCmd = ReadAll;
    m_roundTrip.sendCommand(QStringLiteral("03 ") + module::reg(ReadingRegister) + QStringLiteral(" 00 08"));
}

// The box is not blanked, so the last temperature stays in view until a reply replaces it.
void InputPanel::Command25_Click()
{
    m_roundTrip.PendingCmd = ReadTemperature;
    m_roundTrip.sendCommand(readOne(TemperatureRegister));
}

// The sensor type is read without a channel: one register serves the whole module.
void InputPanel::Command27_Click()
{
    m_roundTrip.PendingCmd = ReadSensorType;
    m_roundTrip.sendCommand(readOne(SensorTypeRegister));
}

void InputPanel::Command26_Click()
{
    // Has to come before currentIndex is read, because typing in an editable list does not by
    // itself move its index.
    settleTypedChoice(m_ui.Array_type);
    const int position = m_ui.Array_type->currentIndex();
    if (position < 0) {
        messages::prompt(Choose());
        return;
    }
    // Set only after the check, so a refused write leaves the earlier pending code in place.
    m_roundTrip.PendingCmd = 0;
    quint8 code = 0;
    module::ListIndex_to_type(quint8(position), code);
    m_roundTrip.sendCommand(QStringLiteral("06 ") + module::reg(SensorTypeRegister) + QStringLiteral(" 00 ")
                       + module::hexByte(code));
}

void InputPanel::Command34_Click()
{
    const auto c = channel();
    if (!c)
        return; // PendingCmd stays as it was
    m_roundTrip.PendingCmd = ReadDisplayMode;
    // Cleared only once a channel is known. If the reply's position is outside the list, the list
    // stays without a choice.
    clearChoice(m_ui.disp_m);
    m_roundTrip.sendCommand(readOne(DisplayModeRegister + *c));
}

// Writes one channel's mode. The channel is checked before the mode, so at most one prompt appears
// per click. The list position itself is the register value: the third entry goes out as 00 02.
void InputPanel::Command35_Click()
{
    m_roundTrip.PendingCmd = 0;
    const auto c = channel();
    if (!c)
        return;
    settleTypedChoice(m_ui.disp_m);
    const int mode = m_ui.disp_m->currentIndex();
    if (mode < 0) {
        messages::prompt(ChooseMode());
        return;
    }
    m_roundTrip.sendCommand(QStringLiteral("06 ") + module::reg(DisplayModeRegister, *c) + QStringLiteral(" 00 ")
                       + module::hexByte(mode));
}

// Needs no channel, as the chosen mode goes to all eight registers in one request.
void InputPanel::Command33_Click()
{
    m_roundTrip.PendingCmd = 0;
    settleTypedChoice(m_ui.disp_m);
    const int mode = m_ui.disp_m->currentIndex();
    if (mode < 0) {
        messages::prompt(ChooseType());
        return;
    }
    m_roundTrip.sendCommand(writeAll(DisplayModeRegister, mode));
}

// Reads the register that Command44_Click reads too, but under ReadRate, so the answer lands in
// CV_EN.
void InputPanel::Command43_Click()
{
    m_roundTrip.PendingCmd = ReadRate;
    const auto c = channel();
    if (!c)
        return;
    clearChoice(m_ui.CV_EN);
    m_roundTrip.sendCommand(readOne(RateRegister + *c));
}

void InputPanel::Command42_Click()
{
    m_roundTrip.PendingCmd = 0;
    const auto c = channel();
    if (!c)
        return;
    // Without a chosen rate there is nothing to write (position -1 would go out as FF).
    settleTypedChoice(m_ui.CV_EN);
    const int rate = m_ui.CV_EN->currentIndex();
    if (rate < 0) {
        messages::prompt(Choose());
        return;
    }
    m_roundTrip.sendCommand(QStringLiteral("06 ") + module::reg(RateRegister, *c) + QStringLiteral(" 00 ")
                       + module::hexByte(rate));
}

// Since the sensor enable sits in these same registers, this overwrites it for all eight channels.
void InputPanel::Command32_Click()
{
    m_roundTrip.PendingCmd = 0;
    settleTypedChoice(m_ui.CV_EN);
    const int rate = m_ui.CV_EN->currentIndex();
    if (rate < 0) {
        messages::prompt(ChooseType());
        return;
    }
    m_roundTrip.sendCommand(writeAll(RateRegister, rate));
}

void InputPanel::Command44_Click()
{
    m_roundTrip.PendingCmd = ReadSensorEnable;
    const auto c = channel();
    if (!c)
        return;
    // The list keeps its selection: a reply outside the list leaves the earlier choice in view.
    m_roundTrip.sendCommand(readOne(RateRegister + *c));
}

// Writes the whole register that Command42_Click also writes, so the later of the two writes is
// the one that remains.
void InputPanel::Command45_Click()
{
    m_roundTrip.PendingCmd = 0;
    const auto c = channel();
    if (!c)
        return;
    settleTypedChoice(m_ui.Sensor_EN);
    const int enable = m_ui.Sensor_EN->currentIndex();
    if (enable < 0) {
        messages::prompt(Choose());
        return;
    }
    m_roundTrip.sendCommand(QStringLiteral("06 ") + module::reg(RateRegister, *c) + QStringLiteral(" 00 ")
                       + module::hexByte(enable));
}

// The code, the base and the box must belong to the same limit: the box blanked here has to be the
// one the code's branch fills. With the third channel chosen, base + 2 is read.
void InputPanel::readLimit(int code, int base, QLineEdit *box)
{
    m_roundTrip.PendingCmd = code;
    const auto c = channel();
    if (!c)
        return;
    box->setText(Blank);
    m_roundTrip.sendCommand(readOne(base + *c));
}

void InputPanel::writeLimit(int base, QLineEdit *box)
{
    m_roundTrip.PendingCmd = 0;
    // The value is worked out first; text that gives no 16-bit tenfold is refused.
    const auto value = module::limitWord(box->text());
    if (!value.ok()) {
        messages::prompt(value.refusal);
        return;
    }
    const auto c = channel();
    if (!c)
        return;
    // Unlike the list writes, this sends a full 16-bit word: 12.5 becomes 125, or 0x007D.
    m_roundTrip.sendCommand(QStringLiteral("06 ") + module::reg(base, *c) + QLatin1Char(' ') + module::wordHex(*value.value));
}

void InputPanel::Command51_Click() { readLimit(ReadUpper, UpperRegister, m_ui.Conversion_H); }
void InputPanel::Command49_Click() { readLimit(ReadLower, LowerRegister, m_ui.Conversion_L); }
void InputPanel::Command50_Click() { writeLimit(UpperRegister, m_ui.Conversion_H); }
void InputPanel::Command48_Click() { writeLimit(LowerRegister, m_ui.Conversion_L); }
