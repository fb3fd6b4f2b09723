#pragma once
// A page of the expert view that works on the window's line (the module list, the parameter
// table, the commissioning, the test): what every such page does alike. It borrows the line from
// its PageHost for its work and gives it back when the work ends, shows each frame of the work
// in the monitor, stops the work on its 停止, and writes its captions again when the language
// changes. The view keeps its pages as LinePages and loops over them.
//
// A page ends its work in its own destructor (endWork), before its members go: the work's job
// may use them until it returns.

#include "linework.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <optional>

class PageHost;

class LinePage : public QWidget
{
    Q_OBJECT
public:
    explicit LinePage(PageHost &host, QWidget *parent = nullptr);
    ~LinePage() override;

    bool working() const { return m_work.running(); }
    // The page's caption on its tab, in the language installed now.
    virtual QString title() const = 0;
    // The window's port opened or closed.
    virtual void lineChanged() {}
    // Stops the work and waits for its job to return, giving nothing back: the page's end.
    void endWork();

signals:
    void workStarted();
    void workEnded();

protected:
    PageHost &host() const { return m_host; }
    LineWork &work() { return m_work; }
    // The line the work borrowed (valid from borrowLine to giveLineBack).
    const LineSpec &line() const { return m_line; }

    // Takes `line`, the window's open line (host().openLineOrPrompt()), for the page's work:
    // false when it cannot be had now (the host has said why). Disables settingsControls(),
    // enables 停止 and says workStarted.
    bool borrowLine(const LineSpec &line);
    // Gives the line back, open at `baud` (the borrowed rate unless given), enables
    // settingsControls() again, disables 停止 and says workEnded.
    void giveLineBack(std::optional<qint32> baud = std::nullopt);
    // The page's 停止: it stops the work, and is enabled only while the page has the line.
    void connectStop(QPushButton *stop);

    // Writes the page's captions in the language installed now.
    virtual void retranslate() = 0;
    virtual void fontChanged() {}
    // The controls that change the work's settings: disabled while it runs.
    virtual QList<QWidget *> settingsControls() const { return {}; }
    // The work's job returned (LineWork::finished); ends with giveLineBack().
    virtual void workFinished() = 0;

    void changeEvent(QEvent *event) override;

private:
    PageHost &m_host;
    LineSpec m_line;
    QPointer<QPushButton> m_stop;
    LineWork m_work;
};
