#pragma once
// What the window knows of a view that start-up adds to it (the expert view): it is turned on
// and off (F12, the setting Config/ExpertView, --expert), it follows the window's language and
// port, and it may have work of its own on the window's line. The window calls these alone and
// includes nothing of the view.

#include <QObject>
#include <QString>

#include <functional>

class WindowExtension : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isOn() const = 0;
    virtual void setOn(bool on) = 0;
    // The window's texts were written again in the language installed now.
    virtual void retranslate() = 0;
    // The window's port opened or closed, or its controls changed with the line's user.
    virtual void portChanged() = 0;
    // Ends the view's work on the line at its next request, saying `line` in the monitor, and
    // runs `then` once the line is back (at once when the view holds none). `closePort`: the
    // port is closed when the line comes back, not reopened.
    virtual void afterLineWork(const QString &line, bool closePort, std::function<void()> then) = 0;
};
