#pragma once
// The expert view's page "总线": a second port on the module's RS-485 line, listened to and
// never written to, as a passive analyser hears it. A table of the stations' health (requests,
// replies, exceptions, CRC errors, missing replies, response times) and the line's (busy
// share, bytes in no frame, collisions), updated as frames come, and the frames themselves,
// the newest FrameLog::Capacity of them, a write to a setting marked. 暂停 holds the view while
// listening goes on; 保存 saves what was heard as a pcapng capture (rv42ctl listen --pcap's
// format), 打开 shows a saved capture again.
//
// The port is opened, read and closed by the page's reader on a thread of its own; it is never
// the window's own port, which the page refuses.

#include "busfeed.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>
#include <memory>

class PageHost;
class QAbstractItemModel;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;
class QTemporaryDir;

// The frames heard, the newest last, as the page's list shows them.
class BusFrameModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Time, Kind, Station, Function, Registers, Values, Crc, Response, Columns };
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends `items`, the oldest going beyond FrameLog::Capacity.
    void append(std::vector<bus::Item> items);
    void clear();
    // The language changed: every text again.
    void retranslate();
    const bus::FrameLog &log() const { return m_log; }

private:
    bus::FrameLog m_log;
};

class BusPage : public QWidget
{
    Q_OBJECT
public:
    // `host` tells the window's open port, which the page will not listen on; `portList` is
    // the window's list of ports (its entries' data the port numbers).
    BusPage(const PageHost &host, QAbstractItemModel *portList, QWidget *parent = nullptr);
    ~BusPage() override;

    QString title() const { return tr("总线"); }

    enum class Mode { Idle, Listening, Reading };
    Mode mode() const { return m_mode; }
    bool paused() const { return m_paused; }

    void startListening();
    void stopListening();
    void setPaused(bool paused);
    // Asks where, and saves the capture heard (or opened) there.
    void saveCapture();
    // Asks which capture, and shows it.
    void openCapture();
    void openCaptureFile(const QString &path);

    // The controls, for tests and the window's layout.
    QComboBox *portBox() const { return m_port; }
    QComboBox *rateBox() const { return m_rate; }
    QComboBox *parityBox() const { return m_parity; }
    QComboBox *stopBitsBox() const { return m_stopBits; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *pauseButton() const { return m_pause; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *openButton() const { return m_open; }
    QTableWidget *stationTable() const { return m_stations; }
    QTableView *frameView() const { return m_frameView; }
    const BusFrameModel &frames() const { return m_frames; }
    QLabel *lineLabel() const { return m_line; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *framesNote() const { return m_framesNote; }
    // The capture's bytes written so far (while paused too).
    qint64 capturedBytes() const { return m_captureBytes; }
    // The health shown now (held while paused).
    const bus::Health &shownHealth() const { return m_shownHealth; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void sizeFrameColumns();
    void setStatus(std::function<QString()> words);
    void setMode(Mode mode);
    void clearView();
    void onReport(const bus::Report &r);
    void showItems(std::vector<bus::Item> items, qint64 droppedBefore);
    void showHealth();
    void showFramesNote();
    void rateChosen();

    const PageHost &m_host;
    bus::BusReader m_reader;
    Mode m_mode = Mode::Idle;

    QLabel *m_portLabel, *m_rateLabel, *m_parityLabel, *m_stopBitsLabel;
    QComboBox *m_port, *m_rate, *m_parity, *m_stopBits;
    QPushButton *m_start, *m_stop, *m_pause, *m_save, *m_open;
    QLabel *m_status, *m_line, *m_framesNote;
    QTableWidget *m_stations;
    QTableView *m_frameView;
    BusFrameModel m_frames;
    std::function<QString()> m_statusWords;

    // What came while the view was paused, shown when it goes on: the newest, the rest counted.
    bool m_paused = false;
    std::vector<bus::Item> m_held;
    qint64 m_heldDropped = 0;
    qint64 m_framesNotShown = 0; // items the reader could not hand on in time, or that went
    bus::Health m_health;        // the newest
    bus::Health m_shownHealth;

    // The capture 保存 copies: the one being written while listening, or the one opened.
    std::unique_ptr<QTemporaryDir> m_captureDir;
    QString m_capturePath;
    qint64 m_captureBytes = 0;
    bool m_captureFull = false;
    QString m_captureError;
    QString m_listenedPort;
};
