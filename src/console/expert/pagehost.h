#pragma once
// What the expert view's module list and parameter table ask of the window: its open port, the
// station address in 站地址, and the port itself for as long as a page works on the line.

#include "linework.h"

#include <QString>

#include <optional>

class PageHost
{
public:
    virtual ~PageHost() = default;

    // The window's open port and its line settings; nothing while the port is closed.
    virtual std::optional<LineSpec> openLine() const = 0;
    // The same, and while the port is closed the prompt that asks for it to be opened.
    std::optional<LineSpec> openLineOrPrompt() const;
    // The station address typed in 站地址; nothing when it is not a whole number 0..255.
    virtual std::optional<int> station() const = 0;
    // Takes the port from the window for `work`: its port object closes, its commands are refused
    // with a prompt and the chart pauses, as while a search runs. The window's own actions on the
    // port (关闭, the language, F12, closing the window) stop `work` at its next request and wait
    // for it. False (with a prompt shown) when the port cannot be had now, as during a search.
    virtual bool takePort(LineWork &work) = 0;
    // Gives the port back, open at `baud` (the line's rate when a module was chosen at another);
    // the window says so in the monitor when the rate changed.
    virtual void returnPort(qint32 baud) = 0;
    // A frame of the page's work, as the monitor shows a button's ("发送: ", "接收: ").
    virtual void logFrame(bool sent, const QByteArray &frame) = 0;
    // Makes `address` the station the window talks to (站地址).
    virtual void setStation(int address) = 0;
};
