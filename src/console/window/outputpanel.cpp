/*
 * Reads and writes the registers of the output channels: value, power-up value, source,
 * calibration and limits. A handler takes the channel from the list DACch, adds its position to a
 * register base and sends a request through the round trip; PendingCmd names the branch that shows
 * the reply. The switches AD_OR_MA and V_OR_I decide how output and power-up values are read from
 * and shown in their fields. Text for a write is first turned into a checked word, and writeWord
 * either sends it or shows its refusal. The fixed calibration at the end uses one register and the
 * list CHx instead.
 */
#include "outputpanel.h"

#include "messages.h"
#include "registers.h"
#include "roundtrip.h"
#include "ui_frmMain.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

// Looked up at each call so that the prompt follows a change of language at run time.
QString ChooseChannel() { return OutputPanel::tr("请先选择通道"); }
const QString CRLF = QStringLiteral("\r\n");
const QString Blank = QStringLiteral(" ");

// Register blocks; a channel's register is the base plus its list position.
constexpr int RegOutputValue = module::regs::OutputValue;
constexpr int RegCalibration = module::regs::OutputCalibration;
constexpr int RegPowerUp = module::regs::PowerUpValue;
constexpr int RegSource = module::regs::OutputSource;
constexpr int RegUpper = module::regs::OutputUpper;
constexpr int RegLower = module::regs::OutputLower;
constexpr int RegFixedCalibration = module::regs::FixedCalibration; // one register whichever channel

constexpr int CodeOutputValue = 16;
constexpr int CodePowerUp = 17;
constexpr int CodeSource = 28;
// Shared by the channel calibration and the fixed calibration, as both show their reply in just1.
constexpr int CodeCalibration = 31;
constexpr int CodeUpper = 32;
constexpr int CodeLower = 33;

QString readRequest(int reg) { return QStringLiteral("03 ") + module::reg(reg) + QStringLiteral(" 00 01"); }

} // namespace

OutputPanel::OutputPanel(Ui::frmMain &form, RoundTrip &roundTrip)
    : m_ui(form), m_roundTrip(roundTrip)
{
    Ui::frmMain *ui = &form;
    // clicked comes from the user's action and not from setChecked in code, so the captions change
    // only when the user works the switch or retranslate runs.
    connect(ui->AD_OR_MA, &QCheckBox::clicked, this, &OutputPanel::AD_OR_MA_Click);
    connect(ui->V_OR_I, &QCheckBox::clicked, this, &OutputPanel::V_OR_I_Click);
    connect(ui->Command13, &QPushButton::clicked, this, &OutputPanel::Command13_Click);
    connect(ui->Command14, &QPushButton::clicked, this, &OutputPanel::Command14_Click);
    connect(ui->Command37, &QPushButton::clicked, this, &OutputPanel::Command37_Click);
    connect(ui->Command36, &QPushButton::clicked, this, &OutputPanel::Command36_Click);
    connect(ui->Command38, &QPushButton::clicked, this, &OutputPanel::Command38_Click);
    connect(ui->Command39, &QPushButton::clicked, this, &OutputPanel::Command39_Click);
    connect(ui->Command18, &QPushButton::clicked, this, &OutputPanel::Command18_Click);
    connect(ui->Command19, &QPushButton::clicked, this, &OutputPanel::Command19_Click);
    connect(ui->Command16, &QPushButton::clicked, this, &OutputPanel::Command16_Click);
    connect(ui->Command17, &QPushButton::clicked, this, &OutputPanel::Command17_Click);
    connect(ui->Command53, &QPushButton::clicked, this, &OutputPanel::Command53_Click);
    connect(ui->Command15, &QPushButton::clicked, this, &OutputPanel::Command15_Click);
    connect(ui->Command3, &QPushButton::clicked, this, &OutputPanel::Command3_Click);
    connect(ui->Command2, &QPushButton::clicked, this, &OutputPanel::Command2_Click);

    // The switches are looked at when the reply arrives, not when the read was sent; a change in
    // between decides how the value is shown.
    roundTrip.registerBranch(CodeOutputValue, [this, ui](const Reply &r) { showCount(ui->DAC1, r); });
    roundTrip.registerBranch(CodePowerUp, [this, ui](const Reply &r) { showCount(ui->init_data, r); });
    // Byte 4 is the list position; one beyond "CH8" leaves the list without a selection.
    roundTrip.registerBranch(CodeSource, [ui](const Reply &r) {
        const auto pos = r.at(4);
        if (pos && *pos < ui->DACOUT_Type1->count())
            ui->DACOUT_Type1->setCurrentIndex(*pos);
    });
    roundTrip.registerBranch(CodeCalibration, [ui](const Reply &r) {
        // A reply too short to hold both bytes leaves the field empty, as the read left it.
        const auto hi = r.at(3), lo = r.at(4);
        if (hi && lo)
            ui->just1->setText(QString::number(module::signedFromBytes(*hi, *lo)));
    });
    // Builds one branch per limit field; the field pointer is copied into the branch because the
    // branch outlives this constructor.
    const auto tenthsInto = [](QLineEdit *field) {
        return [field](const Reply &r) {
            const auto hi = r.at(3), lo = r.at(4);
            if (hi && lo)
                field->setText(module::tenthsText(module::signedFromBytes(*hi, *lo)));
        };
    };
    roundTrip.registerBranch(CodeUpper, tenthsInto(ui->ADCOUT1_H));
    roundTrip.registerBranch(CodeLower, tenthsInto(ui->ADCOUT1_L));
}

// The position counts from 0, so the first channel uses the base register itself and the third
// uses base + 2. When nothing is chosen the prompt has already been shown here, and the caller
// only has to return. The suffix is added to the prompt alone.
std::optional<int> OutputPanel::outputChannel(const QString &suffix)
{
    const int d = m_ui.DACch->currentIndex();
    if (d < 0) {
        messages::prompt(ChooseChannel() + suffix);
        return std::nullopt;
    }
    return d;
}

module::Unit OutputPanel::unit() const
{
    return m_ui.V_OR_I->isChecked() ? module::Unit::Milliamps : module::Unit::Volts;
}

// With AD_OR_MA checked the text is a physical value in the unit of V_OR_I, scaled by
// countsFullScale. Otherwise it is the count itself, and countsFullScale plays no part.
module::Checked<quint16> OutputPanel::unitWord(const QString &text, int countsFullScale) const
{
    if (m_ui.AD_OR_MA->isChecked())
        return module::physicalWord(text, countsFullScale, unit());
    return module::rawWord(text);
}

// The one place where a checked word becomes a request. It leaves PendingCmd alone, so the caller
// must set it beforehand.
void OutputPanel::writeWord(int reg, const module::Checked<quint16> &word)
{
    if (!word.ok()) {
        messages::prompt(word.refusal);
        return;
    }
    m_roundTrip.sendCommand(QStringLiteral("06 ") + module::reg(reg) + QLatin1Char(' ') + module::wordHex(*word.value));
}

// The channel is checked first: without one, neither the field nor the pending code changes.
// Otherwise the blank stays until the branch for `code` writes the reply.
void OutputPanel::readIntoField(QLineEdit *field, int code, int base)
{
    const auto d = outputChannel();
    if (!d)
        return;
    field->setText(Blank);
    m_roundTrip.PendingCmd = code;
    m_roundTrip.sendCommand(readRequest(base + *d));
}

// The counterpart of unitWord for replies: the same two switches choose between a physical value
// and the plain count. A reply without a full word leaves the field as it is.
void OutputPanel::showCount(QLineEdit *field, const Reply &r) const
{
    const auto x = r.word(3);
    if (!x)
        return;
    field->setText(m_ui.AD_OR_MA->isChecked() ? module::physicalText(*x, unit()) : QString::number(*x));
}

// The click handlers can be reused here because they only set a flag and a caption; no request
// goes out.
void OutputPanel::retranslate()
{
    // The form's own caption stands until its switch is first used; after that the switch's.
    if (m_adSwitched)
        AD_OR_MA_Click(m_ui.AD_OR_MA->isChecked());
    if (m_viSwitched)
        V_OR_I_Click(m_ui.V_OR_I->isChecked());
}

void OutputPanel::AD_OR_MA_Click(bool checked)
{
    m_adSwitched = true;
    // Only the caption changes. A number already in DAC1 or init_data stays as it is and is read
    // under the new meaning by the next write, so 5 may turn from a count into 5 volts.
    m_ui.AD_OR_MA->setText(checked ? tr("电压电流值") : tr("AD值"));
}

void OutputPanel::V_OR_I_Click(bool checked)
{
    m_viSwitched = true;
    m_ui.V_OR_I->setText(checked ? tr("电流") : tr("电压"));
}

void OutputPanel::Command13_Click()
{
    const auto d = outputChannel();
    if (!d)
        return;
    m_roundTrip.PendingCmd = 0;
    // The output value and the power-up value each have their own full-scale constant; exchanging
    // them could scale a physical value wrongly.
    writeWord(RegOutputValue + *d, unitWord(m_ui.DAC1->text(), module::kOutputWriteCounts));
}

void OutputPanel::Command14_Click() { readIntoField(m_ui.DAC1, CodeOutputValue, RegOutputValue); }

void OutputPanel::Command37_Click()
{
    // Cleared before the checks, so even a refused write ends the wait for an earlier read's code.
    m_roundTrip.PendingCmd = 0;
    const auto d = outputChannel(CRLF);
    if (!d)
        return;
    QLineEdit *field = m_ui.init_data;
    // Text that is no number is refused here and also removed from the field. A number that
    // unitWord refuses is reported by writeWord instead and stays in the field for correction.
    if (!module::numberFromText(field->text())) {
        field->clear();
        messages::prompt(module::kNotANumber);
        return;
    }
    writeWord(RegPowerUp + *d, unitWord(field->text(), module::kPowerUpWriteCounts));
}

void OutputPanel::Command36_Click() { readIntoField(m_ui.init_data, CodePowerUp, RegPowerUp); }

void OutputPanel::Command38_Click()
{
    m_roundTrip.PendingCmd = 0;
    const auto d = outputChannel();
    if (!d)
        return;
    // The field takes its own rule, calibrationWord, whatever the two unit switches say.
    writeWord(RegCalibration + *d, module::calibrationWord(m_ui.just1->text()));
}

void OutputPanel::Command39_Click()
{
    // The blank and the code are set before the channel check, so without a channel the field is
    // still blanked although nothing is sent.
    m_ui.just1->setText(Blank);
    m_roundTrip.PendingCmd = CodeCalibration;
    const auto d = outputChannel();
    if (!d)
        return;
    m_ui.just1->clear();
    m_roundTrip.sendCommand(readRequest(RegCalibration + *d));
}

void OutputPanel::Command18_Click()
{
    const auto d = outputChannel();
    if (!d)
        return;
    // The source needs a check of its own, since -1 is no position to send. The channel comes
    // first: with both missing, only the channel's prompt appears.
    const int source = m_ui.DACOUT_Type1->currentIndex();
    if (source < 0) {
        messages::prompt(tr("请先选择") + CRLF);
        return;
    }
    m_roundTrip.PendingCmd = 0;
    // The source position is the low byte of the word, under a high byte of 00. A read takes the
    // position from that same byte, so it selects the entry that was written.
    m_roundTrip.sendCommand(QStringLiteral("06 ") + module::reg(RegSource, *d) + QStringLiteral(" 00 ")
                       + module::hexByte(source));
}

void OutputPanel::Command19_Click()
{
    const auto d = outputChannel();
    if (!d)
        return;
    // Cleared first, so that a reply with a position outside the list cannot leave the old source
    // looking like the answer.
    m_ui.DACOUT_Type1->setCurrentIndex(-1);
    m_roundTrip.PendingCmd = CodeSource;
    m_roundTrip.sendCommand(readRequest(RegSource + *d));
}

void OutputPanel::Command16_Click()
{
    const auto d = outputChannel();
    if (!d)
        return;
    m_roundTrip.PendingCmd = 0;
    // The scale used by limitWord must match tenthsText in the read branch, or a limit read and
    // written back would change.
    writeWord(RegUpper + *d, module::limitWord(m_ui.ADCOUT1_H->text()));
}

void OutputPanel::Command17_Click() { readIntoField(m_ui.ADCOUT1_H, CodeUpper, RegUpper); }

void OutputPanel::Command53_Click()
{
    const auto d = outputChannel();
    if (!d)
        return;
    m_roundTrip.PendingCmd = 0;
    // The lower limit follows the same steps as the upper one, with its own register block and
    // field.
    writeWord(RegLower + *d, module::limitWord(m_ui.ADCOUT1_L->text()));
}

void OutputPanel::Command15_Click() { readIntoField(m_ui.ADCOUT1_L, CodeLower, RegLower); }

// The fixed calibration register answers whichever input channel is chosen; CHx only has to
// hold a choice.
void OutputPanel::Command3_Click()
{
    m_roundTrip.PendingCmd = 0;
    if (m_ui.CHx->currentIndex() < 0) {
        messages::prompt(ChooseChannel());
        return;
    }
    // just1 passes through signedWord here but through calibrationWord in Command38_Click, so
    // which rule the text must meet depends on the button.
    writeWord(RegFixedCalibration, module::signedWord(m_ui.just1->text()));
}

void OutputPanel::Command2_Click()
{
    m_ui.just1->setText(Blank);
    // The code of the channel calibration is reused, and its branch puts the reply into just1. The
    // later of two such reads decides what the field shows.
    m_roundTrip.PendingCmd = CodeCalibration;
    if (m_ui.CHx->currentIndex() < 0) {
        messages::prompt(ChooseChannel());
        return;
    }
    m_ui.just1->clear();
    // No list position is added: every choice in CHx reads the same register.
    m_roundTrip.sendCommand(readRequest(RegFixedCalibration));
}
