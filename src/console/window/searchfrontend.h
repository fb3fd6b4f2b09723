#pragma once
// The port search of the console: the hidden button "自动查找" (Command1) runs a scanner over the
// round trip's port object and reply timer, logs every try in the monitor and, on the first
// answer, selects the port and rate found in the port controls.
//
// The console's scanner reference `oAC` lives here: an idle scanner is created with the window
// (as the window's child, where tests find it by name), each search replaces it, and it is
// released when a search ends and when the window goes. A scanner is released only after its
// own tick handler has returned (deleteLater while it runs).

#include <QByteArray>
#include <QObject>

class cAutoComm;
class Monitor;
class RoundTrip;
namespace Ui {
class frmMain;
}

class SearchFrontEnd : public QObject
{
    Q_OBJECT
public:
    SearchFrontEnd(Ui::frmMain &form, RoundTrip &roundTrip, Monitor &monitor, QObject &window);
    ~SearchFrontEnd() override;

    // "00 03 00 00 00 05" and its CRC, low byte first: 00 03 00 00 00 05 84 18. Station address 0
    // reaches any module on the line whatever its own address.
    static QByteArray probeFrame();

    // The scanner reference; null after a search has ended.
    cAutoComm *scanner() const { return oAC; }

    void Command1_Click();
    // "停止查找": ends a running search at its next try; the port is left closed.
    void cancel();
    bool running() const;

signals:
    void runningChanged(bool running);
    // A search ended by cancel() is over; the port is closed.
    void cancelled();

private:
    void oAC_StartDetect(int CurCommPort, int CurBaudrate);
    void oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK);
    void oAC_RecvData(QByteArray &outData, bool &isContinue);
    void oAC_AllOK();
    void newScanner();
    void releaseScanner();

    Ui::frmMain &m_ui;
    RoundTrip &m_roundTrip;
    Monitor &m_monitor;
    QObject &m_window;
    cAutoComm *oAC = nullptr;
};
