#pragma once
// The traffic monitor at the bottom of the window: every request written, every reply taken and
// the console's own notes, as entries in a plain-text view. Entries are gathered and shown
// together on the next turn of the event loop, so that a burst of them (a search's tries, a
// chart's polls) costs one update of the view.

#include "ccomm.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

class QByteArray;
class QPlainTextEdit;

class Monitor : public QObject
{
    Q_OBJECT
public:
    // The monitor keeps at most this many lines; the oldest go first.
    static constexpr int MaxLines = 20000;

    // Writes into `view`, which stays its owner's and must outlive the monitor; bounds it to
    // MaxLines.
    explicit Monitor(QPlainTextEdit *view, QObject *parent = nullptr);

    // Appends one entry and a line break and scrolls to the end; a CR LF in `text` starts a new
    // line. With time stamps on, the entry starts with the time (hh:mm:ss.zzz).
    void append(const QString &text);
    // The labelled frames: "发送: " a request written, "接收: " a reply taken, "收到: " the
    // answer to a port search's probe; the label on its line, the frame's hex text on the next.
    void sent(const QByteArray &frame);
    void received(const QByteArray &frame);
    void searchAnswer(const QByteArray &frame);
    // A request that was not written whole: "发送失败: " and why, the frame's hex text on the next
    // line.
    void sendFailed(const QByteArray &frame, const cComm::WriteError &why);
    // A line that counts what a background job does (a chart's polls) in place of an entry for
    // each: it replaces the previous summary while nothing else was appended since, and
    // otherwise is appended as a new entry.
    void summary(const QString &text);
    // "CLR": the view keeps one blank, and entries not yet shown are dropped.
    void clear();

    // The view's text with every entry appended so far.
    QString text();
    // Writes text() to `path` in UTF-8; false, with `error`, when it cannot.
    bool save(const QString &path, QString *error);

    void setTimestamps(bool on) { m_timestamps = on; }
    bool timestamps() const { return m_timestamps; }

private:
    void flush();
    QString entryOf(const QString &text) const;

    QPlainTextEdit *m_view;
    QStringList m_pending; // entries' lines not yet in the view
    QTimer m_flush;
    bool m_timestamps = false;
    bool m_summaryLast = false; // the last entry is a summary...
    int m_summaryChars = 0;     // ...of this many characters
};
