#pragma once
// The hidden input-channel panels: "实时物理量" (the eight channel readings), "模块温度",
// "传感器输入类型", "显示模式", "转换速率与使能", "传感器输入使能" and "物理量设置" (the physical
// range of a channel). Per-channel commands take the channel from the selector `CHx`.

#include <QObject>

#include <array>
#include <optional>

class RoundTrip;
namespace Ui {
class frmMain;
}
class QLineEdit;
struct Reply;

class InputPanel : public QObject
{
    Q_OBJECT
public:
    InputPanel(Ui::frmMain &form, RoundTrip &roundTrip);

    // Pending codes of the reads whose replies this panel decodes.
    static constexpr std::array<int, 8> ReadChannelCodes = {2, 3, 4, 5, 11, 12, 13, 14}; // CH1..CH8
    static constexpr int ReadAll = 6;
    static constexpr int ReadTemperature = 8;
    static constexpr int ReadSensorType = 20;
    static constexpr int ReadDisplayMode = 22;
    static constexpr int ReadUpper = 54;
    static constexpr int ReadLower = 55;
    static constexpr int ReadRate = 56;
    static constexpr int ReadSensorEnable = 57;

private:
    // "读取CH1" .. "读取CH8" and "读取所有".
    void Command8_Click() { readChannel(0); }
    void Command9_Click() { readChannel(1); }
    void Command10_Click() { readChannel(2); }
    void Command11_Click() { readChannel(3); }
    void Command31_Click() { readChannel(4); }
    void Command30_Click() { readChannel(5); }
    void Command29_Click() { readChannel(6); }
    void Command28_Click() { readChannel(7); }
    void Command12_Click();
    // Temperature read; sensor type read and write.
    void Command25_Click();
    void Command27_Click();
    void Command26_Click();
    // Display mode: read, write one channel, write all channels.
    void Command34_Click();
    void Command35_Click();
    void Command33_Click();
    // Conversion rate: read, write one channel, write all channels.
    void Command43_Click();
    void Command42_Click();
    void Command32_Click();
    // Sensor enable: read, write.
    void Command44_Click();
    void Command45_Click();
    // Physical range: upper read and write, lower read and write.
    void Command51_Click();
    void Command50_Click();
    void Command49_Click();
    void Command48_Click();

    void readChannel(int n);
    void readLimit(int code, int base, QLineEdit *box);
    void writeLimit(int base, QLineEdit *box);
    void registerBranches();
    // The chosen input channel, or nothing after the prompt "请先选择通道".
    std::optional<int> channel() const;
    std::array<QLineEdit *, 8> channelBoxes() const;

    Ui::frmMain &m_ui;
    RoundTrip &m_roundTrip;
};
