/*
 * Collects text entries and writes them into the view in one insertion when a zero-interval timer
 * fires. The labelled methods format their text and hand it to append, which queues it in
 * m_pending; flush empties the queue, and text and save flush first so that nothing queued is
 * missing. A summary rewrites its predecessor, either in the queue or in the view. For that it
 * relies on m_summaryLast, m_summaryChars and the empty line that flush leaves at the end.
 */
#include "monitor.h"

#include "codec.h"

#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTime>

namespace {
const QString CRLF = QStringLiteral("\r\n");
} // namespace

Monitor::Monitor(QPlainTextEdit *view, QObject *parent)
    : QObject(parent), m_view(view)
{
    m_flush.setSingleShot(true);
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, &Monitor::flush);
    // The view drops lines from its start; the empty line after the last entry counts as one of
    // them.
    m_view->setMaximumBlockCount(MaxLines);
}

QString Monitor::entryOf(const QString &text) const
{
    QString entry = text;
    // The stamp goes in front of the whole entry, so only the first line of a multi-line entry
    // carries the time.
    if (m_timestamps)
        entry.prepend(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz ")));
    entry.replace(CRLF, QStringLiteral("\n"));
    return entry;
}

void Monitor::summary(const QString &text)
{
    // A summary must stay on one line, because it is later found and replaced within a single text
    // block.
    const QString line = QString(text).replace(CRLF, QStringLiteral(" "));
    // The summary is the last pending entry, or the view's last line before the empty one that
    // every entry leaves.
    const QTextBlock shown = m_view->document()->lastBlock().previous();
    // A block's length includes its separator: a summary of 10 characters needs a length of at
    // least 11. A length of 10 or less means that the summary is no longer there, and a new entry
    // is appended.
    if (!m_summaryLast || (m_pending.isEmpty() && (!shown.isValid() || shown.length() <= m_summaryChars))) {
        append(line);
        // Set after append, which clears the flag. The size is taken from the queued entry because
        // a time stamp adds 13 characters to the line.
        m_summaryLast = true;
        m_summaryChars = int(m_pending.last().size());
        return;
    }
    const QString entry = entryOf(line);
    if (!m_pending.isEmpty()) {
        m_pending.last() = entry;
        m_summaryChars = int(entry.size());
        return;
    }
    // Only the summary's own characters: after "CLR" the line starts with the blank it left.
    QTextCursor cursor(shown);
    cursor.movePosition(QTextCursor::EndOfBlock);
    // The selection reaches back over exactly the summary's characters, and insertText replaces
    // what is selected.
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, m_summaryChars);
    cursor.insertText(entry);
    m_summaryChars = int(entry.size());
}

void Monitor::append(const QString &text)
{
    m_summaryLast = false;
    m_pending.append(entryOf(text));
    // Lines beyond the view's capacity would be dropped on arrival anyway.
    if (m_pending.size() > MaxLines)
        m_pending.removeFirst();
    // A timer already running is left alone, and this entry joins the flush that is due.
    if (!m_flush.isActive())
        m_flush.start();
}

void Monitor::sent(const QByteArray &frame) { append(tr("发送: ") + CRLF + codec::GetHEXString(frame)); }

void Monitor::received(const QByteArray &frame) { append(tr("接收: ") + CRLF + codec::GetHEXString(frame)); }

void Monitor::sendFailed(const QByteArray &frame, const cComm::WriteError &why)
{
    QString cause = why.kind == cComm::WriteError::PortGone ? tr("串口已断开")
        : why.kind == cComm::WriteError::TimedOut          ? tr("写入超时，报文未能全部发出")
                                                           : tr("串口未接受写入");
    if (!why.system.isEmpty())
        cause += tr("（%1）").arg(why.system);
    append(tr("发送失败: %1").arg(cause) + CRLF + codec::GetHEXString(frame));
}

void Monitor::searchAnswer(const QByteArray &frame)
{
    append(tr("收到: ") + CRLF + QStringLiteral("    ") + codec::GetHEXString(frame));
}

void Monitor::clear()
{
    // The old summary vanishes with the text, so the next one has to start as a new entry.
    m_summaryLast = false;
    m_pending.clear();
    m_flush.stop();
    m_view->setPlainText(QStringLiteral(" "));
}

void Monitor::flush()
{
    m_flush.stop();
    if (m_pending.isEmpty())
        return;
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    // The final line break leaves the view ending in an empty line: A and B go in as "A\nB\n". The
    // summary looks for its line just before that one.
    cursor.insertText(m_pending.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    m_pending.clear();
    cursor.movePosition(QTextCursor::End);
    m_view->setTextCursor(cursor);
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
}

QString Monitor::text()
{
    flush();
    return m_view->toPlainText();
}

bool Monitor::save(const QString &path, QString *error)
{
    QSaveFile file(path);
    const QByteArray utf8 = text().toUtf8();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(utf8) != utf8.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
