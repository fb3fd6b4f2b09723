#pragma once
// The module's own link parameters (station address, baud-rate, parity and stop-bit codes), its
// identity number, the restart and the reset of the link parameters: buttons and reply branches.

#include "catalogue.h"

#include <QObject>

class RoundTrip;
namespace Ui {
class frmMain;
}
class QComboBox;

class LinkPanel : public QObject
{
    Q_OBJECT
public:
    LinkPanel(Ui::frmMain &form, RoundTrip &roundTrip);

    // The values the module requires before it restarts (register 0x0025) and before it resets
    // its link parameters (register 0x0109). They are settings (section "Keys", keys "RestartKey"
    // and "ResetKey", decimal or 0x-hex text) read afresh for every command; a missing value or
    // one that is not a 16-bit number gives the default.
    static constexpr quint16 DefaultRestartKey = module::DefaultRestartKey;
    static constexpr quint16 DefaultResetKey = module::DefaultResetKey;
    static quint16 restartKey();
    static quint16 resetKey();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Writes from a list: "请先选择" when nothing is chosen, else the list position to `reg`.
    void writeListCode(QComboBox *list, const QString &reg);
    // Reads into a list: clears the selection, the reply's byte 4 selects the position.
    void readListCode(QComboBox *list, int code, const QString &reg);

    void Command6_Click();
    void Command7_Click();
    void Command60_Click();
    void Command57_Click();
    void Command64_Click();
    void Command65_Click();
    void Command21_Click();
    void Command20_Click();
    void Command58_Click();
    void Command59_Click();
    void Command22_Click();
    // The module's 43000 code cannot be used from the PC: the list shows 9600 instead.
    void bt_Guard();

    Ui::frmMain &m_ui;
    RoundTrip &m_roundTrip;
    // The reset key of the last reset request: its echo confirms the reset.
    quint16 m_resetKeySent = DefaultResetKey;
};
