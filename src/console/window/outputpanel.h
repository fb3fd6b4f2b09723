#pragma once
// The two analog output channels: output value, power-up value, full-scale calibration (shown),
// output source, upper and lower limits and the fixed calibration register (hidden), with the
// unit check boxes that decide whether values are raw counts or volts / milliamps.

#include "module.h"

#include <QObject>

#include <optional>

class RoundTrip;
namespace Ui {
class frmMain;
}
class QLineEdit;
struct Reply;

class OutputPanel : public QObject
{
    Q_OBJECT
public:
    OutputPanel(Ui::frmMain &form, RoundTrip &roundTrip);
    // The captions that follow the panel's switches, in the language installed now.
    void retranslate();

private:
    // The chosen output channel (0 "CH1", 1 "CH2"), or nothing after the prompt box
    // "请先选择通道" + `suffix` has refused the command.
    std::optional<int> outputChannel(const QString &suffix = QString());
    module::Unit unit() const;
    // The value word of `text` in the unit mode, with K for a physical value.
    module::Checked<quint16> unitWord(const QString &text, int countsFullScale) const;
    // Sends "06 <register> HH LL" for `word` when the conversion accepted the text, else shows
    // its refusal.
    void writeWord(int reg, const module::Checked<quint16> &word);
    // A read of one register into a text box: channel check, one space, code, request.
    void readIntoField(QLineEdit *field, int code, int base);
    // Codes 16 and 17: the count as the check boxes stand when the reply is decoded.
    void showCount(QLineEdit *field, const Reply &r) const;

    void AD_OR_MA_Click(bool checked);
    void V_OR_I_Click(bool checked);
    void Command13_Click();
    void Command14_Click();
    void Command37_Click();
    void Command36_Click();
    void Command38_Click();
    void Command39_Click();
    void Command18_Click();
    void Command19_Click();
    void Command16_Click();
    void Command17_Click();
    void Command53_Click();
    void Command15_Click();
    void Command3_Click();
    void Command2_Click();

    Ui::frmMain &m_ui;
    RoundTrip &m_roundTrip;
    bool m_adSwitched = false; // the switches' captions are the panel's once used
    bool m_viSwitched = false;
};
