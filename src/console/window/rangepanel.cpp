/*
 * Turns button clicks into register reads and writes for input ranges and raw counts, and shows
 * what comes back. A click handler sets the round trip's pending code and sends a request text.
 * The answer arrives later, through the branch that the constructor registered for that code. The
 * range list is shared state: range reads overwrite it, range writes take their code from it, and
 * raw readings are converted with whatever entry it holds when the reply is decoded.
 */
#include "rangepanel.h"

#include "messages.h"
#include "registers.h"
#include "roundtrip.h"
#include "typedchoice.h"
#include "ui_frmMain.h"

#include <QComboBox>

namespace {

constexpr int RangeRegister = module::regs::InputRange;   // + c
constexpr int RawRegister = module::regs::RawCount;       // + c, protocol 1 (fn 03) and protocol 2 (fn 04)
constexpr int QirellRegister = module::regs::QirellCount; // + c

const QString Blank = QStringLiteral(" ");
const QString Pending = QStringLiteral("---");
// The prompts are functions, not constants, so that tr() runs at each use and follows the language
// installed then.
QString ChooseChannel() { return RangePanel::tr("请先选择通道"); }
QString Choose() { return RangePanel::tr("请先选择\r\n"); }
QString ChooseType() { return RangePanel::tr("请先选择类型\r\n"); }

// No entry chosen: the list shows "请选择" again.
void clearChoice(QComboBox *list)
{
    // The index goes first: on an editable list, changing it to -1 empties the edit text, which
    // would wipe out a placeholder set before it.
    list->setCurrentIndex(-1);
    list->setEditText(list->placeholderText());
}

} // namespace

// The registered branches keep pointers to this panel and its controls, and nothing here removes
// them, so both must outlive the last reply the round trip can deliver.
RangePanel::RangePanel(Ui::frmMain &form, RoundTrip &roundTrip)
    : m_ui(form), m_roundTrip(roundTrip)
{
    Ui::frmMain &ui = form;
    connect(ui.Command41, &QPushButton::clicked, this, &RangePanel::Command41_Click);
    connect(ui.Command40, &QPushButton::clicked, this, &RangePanel::Command40_Click);
    connect(ui.Command24, &QPushButton::clicked, this, &RangePanel::Command24_Click);
    connect(ui.Command47, &QPushButton::clicked, this, &RangePanel::Command47_Click);
    connect(ui.Command46, &QPushButton::clicked, this, &RangePanel::Command46_Click);
    connect(ui.Command52, &QPushButton::clicked, this, &RangePanel::Command52_Click);

    // Byte 4 is the range code (byte 3 is not looked at); a code not in the table, or a reply
    // without byte 4, leaves no entry chosen.
    roundTrip.registerBranch(ReadRange, [list = ui.Analog_type1](const Reply &r) {
        qint16 position = -1;
        if (const auto code = r.at(4))
            module::Analog_type_to_ListIndex(*code, position);
        if (position < 0)
            clearChoice(list);
        else
            list->setCurrentIndex(position);
    });
    roundTrip.registerBranch(ReadRawP1, [this, box = ui.CH_data16Bit](const Reply &r) {
        showRaw(module::RawProtocol::P1, box, r);
    });
    roundTrip.registerBranch(ReadRawP2, [this, box = ui.CH_data16BitX2](const Reply &r) {
        showRaw(module::RawProtocol::P2, box, r);
    });
    roundTrip.registerBranch(ReadRawQirell, [this, box = ui.CH_data16BitQI](const Reply &r) {
        showRaw(module::RawProtocol::Qirell, box, r);
    });
}

std::optional<int> RangePanel::channel() const
{
    const int c = m_ui.CHx->currentIndex();
    if (c < 0) {
        messages::prompt(ChooseChannel());
        return std::nullopt;
    }
    return c;
}

// Shows no prompt itself, because its two callers word the refusal differently.
std::optional<quint8> RangePanel::chosenRange() const
{
    settleTypedChoice(m_ui.Analog_type1);
    const int position = m_ui.Analog_type1->currentIndex();
    if (position < 0)
        return std::nullopt;
    quint8 code = 0;
    module::Analog_ListIndex_to_type(quint8(position), code);
    return code;
}

void RangePanel::Command41_Click()
{
    const auto c = channel();
    if (!c)
        return;
    const auto range = chosenRange();
    if (!range) {
        messages::prompt(Choose());
        return;
    }
    // sendCommand copies the pending code into the request, so it is set beforehand. No branch is
    // registered here for 0: the reply to a write changes no control of this panel.
    m_roundTrip.PendingCmd = 0;
    m_roundTrip.sendCommand(QStringLiteral("06 ") + module::reg(RangeRegister, *c) + QStringLiteral(" 00 ")
                       + module::hexByte(*range));
}

void RangePanel::Command40_Click()
{
    m_roundTrip.PendingCmd = ReadRange;
    const auto c = channel();
    if (!c)
        return;
    // Cleared only once a channel is known, so a refused read keeps the user's choice. If no valid
    // reply follows, the list stays without an entry.
    clearChoice(m_ui.Analog_type1);
    m_roundTrip.sendCommand(QStringLiteral("03 ") + module::reg(RangeRegister, *c) + QStringLiteral(" 00 01"));
}

void RangePanel::Command24_Click()
{
    m_roundTrip.PendingCmd = 0;
    const auto range = chosenRange();
    if (!range) {
        messages::prompt(ChooseType());
        return;
    }
    // Function 10 writes eight registers in one frame: 00 08 is the register count and 10 (hex)
    // the byte count, 8 x 2 = 16. Each register carries 00 and then the range code, the low byte
    // that a range read finds at byte 4.
    m_roundTrip.sendCommand(QStringLiteral("10 ") + module::reg(RangeRegister) + QStringLiteral(" 00 08 10")
                       + (QStringLiteral(" 00 ") + module::hexByte(*range)).repeated(8));
}

void RangePanel::readRaw(int code, QLineEdit *box, const QString &function, int base)
{
    // The reading is shown in the range the list shows.
    settleTypedChoice(m_ui.Analog_type1);
    m_roundTrip.PendingCmd = code;
    // Blanked before sending because an exception reply or a bad CRC reaches no branch: the old
    // reading must not pass for a new one.
    box->setText(Blank);
    m_ui.MAV->setText(Pending);
    const auto c = channel();
    if (!c)
        return; // the blanks and the code stay
    m_roundTrip.sendCommand(function + QLatin1Char(' ') + module::reg(base, *c) + QStringLiteral(" 00 01"));
}

void RangePanel::Command47_Click() { readRaw(ReadRawP1, m_ui.CH_data16Bit, QStringLiteral("03"), RawRegister); }
void RangePanel::Command46_Click() { readRaw(ReadRawP2, m_ui.CH_data16BitX2, QStringLiteral("04"), RawRegister); }
void RangePanel::Command52_Click()
{
    readRaw(ReadRawQirell, m_ui.CH_data16BitQI, QStringLiteral("03"), QirellRegister);
}

void RangePanel::showRaw(module::RawProtocol protocol, QLineEdit *box, const Reply &r)
{
    // Address, function and byte count fill bytes 0 to 2, so the count starts at 3. For example,
    // 01 03 02 12 34 plus CRC gives hex 1234, shown as 4660.
    const auto x = r.word(3);
    if (!x) {
        box->setText(Blank);
        m_ui.MAV->setText(Pending);
        return;
    }
    box->setText(QString::number(*x));
    // The range is the one the list shows now; with none chosen MAV keeps what it shows.
    if (const auto text = module::rawReadingText(protocol, *x, m_ui.Analog_type1->currentIndex()))
        m_ui.MAV->setText(*text);
}
