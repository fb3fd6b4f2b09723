#pragma once
// The hidden panels of the analog input side: "模拟量输入类型设置" (the range of the channel in
// `CHx`, or one range for all eight) and the three raw 16-bit readings (protocol 1, protocol 2,
// QIRELL), each shown as a count and, in `MAV`, in the range selected in `Analog_type1`.

#include <QObject>

#include <optional>

#include "module.h"

class RoundTrip;
namespace Ui {
class frmMain;
}
class QLineEdit;
struct Reply;

class RangePanel : public QObject
{
    Q_OBJECT
public:
    RangePanel(Ui::frmMain &form, RoundTrip &roundTrip);

    // Pending codes of the reads whose replies this panel decodes.
    static constexpr int ReadRange = 21;
    static constexpr int ReadRawP1 = 60;
    static constexpr int ReadRawP2 = 61;
    static constexpr int ReadRawQirell = 62;

private:
    void Command41_Click(); // range set, one channel
    void Command40_Click(); // range read
    void Command24_Click(); // range set, all channels
    void Command47_Click(); // raw reading, protocol 1
    void Command46_Click(); // raw reading, protocol 2
    void Command52_Click(); // raw reading, QIRELL

    void readRaw(int code, QLineEdit *box, const QString &function, int base);
    void showRaw(module::RawProtocol protocol, QLineEdit *box, const Reply &r);
    // The chosen input channel, or nothing after the prompt "请先选择通道".
    std::optional<int> channel() const;
    // The range code of the entry chosen in Analog_type1, or nothing.
    std::optional<quint8> chosenRange() const;

    Ui::frmMain &m_ui;
    RoundTrip &m_roundTrip;
};
