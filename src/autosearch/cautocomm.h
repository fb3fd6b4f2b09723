#pragma once
// Finds the port and line rate at which a module answers: walks ports 1..16 and, on each, the
// rates of RateList, opening the port, writing the caller's probe frame and waiting for an answer.
// Every try is reported by StartDetect / EndDetect; the first answer by RecvData, whose listener
// may ask to go on; AllOK once when the search is over.
//
// The scanner borrows a port object and a timer and never owns, closes on release, or deletes
// either. It listens to the timer's ticks and the port object's bursts while it lives.
//
// Tick order: the lender's own tick handler (which switches the timer off) must run before the
// scanner's, so that the scanner's re-arm stands when both have run. Qt calls the handlers of one
// signal in the order they were connected, and InitComm connects the scanner at the time it is
// called, so a lender that connected its handler earlier (the console does at load) comes first.

#include "ccomm.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>

#include <memory>

class cAutoComm : public QObject
{
    Q_OBJECT
public:
    enum State { Idle = 0, StartNextTry = 1, WaitingForAnswer = 2, AnswerArrived = 3 };

    static constexpr int FirstPort = 1;
    static constexpr int LastPort = 16;
    static constexpr int StartInterval = 300; // ms from StartAutoDetect to the first try
    static constexpr int AnswerDelay = 300;   // ms from the port object's burst to taking it
    static constexpr int RearmInterval = 10;  // ms between one try and the next
    // What the port object needs to report a burst: its silence gap and its polling period.
    static constexpr int IdleGapMs = 100;
    static constexpr int PollPeriodMs = 50;
    // Times a try whose time is up waits once more for a burst already on its way.
    static constexpr int MaxAnswerExtensions = 10;

    explicit cAutoComm(QObject *parent = nullptr);
    ~cAutoComm() override;

    // Closes the port object, switches the timer off at 300 ms, starts listening to both and keeps
    // a copy of the probe frame (with its CRC). Leaves the scanner idle. Null objects are skipped.
    void InitComm(cComm *oFrmComm, QTimer *oFrmTimer, const QByteArray &arrSendBuff);
    // First try 300 ms later (the interval InitComm set).
    void StartAutoDetect();
    // Ends the search at the next try: the port is closed and AllOK raised; a try under way
    // still waits for its answer.
    void Cancel() { m_cancelled = true; }
    bool Cancelled() const { return m_cancelled; }

    // Port of the current try (1..16), 0 before the first.
    qint32 ComPort() const { return m_port; }
    // Rate of the current try; 0 when no try is under way.
    qint32 Baudrate() const;
    int DetectState() const { return m_detectState; }
    // True while the scanner's own tick handler runs: a listener that drops the scanner from one
    // of its events must then release it later (deleteLater), not at once.
    bool inTick() const { return m_tickDepth > 0; }

    // The rates tried on each port, in order.
    static const QVector<qint32> &RateList();
    // How long a try waits for the port object to report an answer, in ms:
    //   max(100, 4.5 × probe transfer time)   the exchange: probe out, turnaround, answer back
    //   + IdleGapMs                            the port object reports a burst only after 100 ms
    //                                          of silence after its last byte
    //   + 2 × PollPeriodMs                     it notices that silence on a 50 ms poll, and a poll
    //                                          may come one period late
    // so an answer to this try's probe is reported before the try ends, at every rate of the
    // list. The transfer time counts 10 bit times per byte. A rate of 0 or less counts as 100 ms.
    static int answerTimeout(int probeBytes, qint32 rate);

signals:
    // An answer was taken from the port object; isContinue is False on entry, set it True to go on.
    void RecvData(QByteArray &outData, bool &isContinue);
    void StartDetect(int CurCommPort, int CurBaudrate);
    // After each try: isOK True when an answer arrived; False when the port did not open at that
    // rate or nothing came back in time.
    void EndDetect(int CurCommPort, int CurBaudrate, bool isOK);
    void AllOK();

private:
    void oTimer_Timer();
    void oComm_OnComm();
    // Runs the pending window events; false when the scanner was destroyed meanwhile, after which
    // the caller must touch nothing of it.
    bool letEventsRun();
    void startNextTry();
    // The try's time is up: a last look for an answer on its way, else noAnswer().
    void answerTimeUp();
    void noAnswer();
    void answerArrived();
    void rearm();
    void timerOff();

    int m_detectState = Idle;
    qint32 m_port = 0;
    int m_baudIndex = -1;
    QByteArray m_probe;
    QByteArray m_recv;
    bool m_continueFlag = false;
    QPointer<cComm> m_comm;
    QPointer<QTimer> m_timer;
    int m_tickDepth = 0;
    int m_answerExtensions = 0;
    bool m_cancelled = false;
    std::unique_ptr<port::MapBatch> m_portMapBatch; // while a search runs
};
