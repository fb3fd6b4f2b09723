/*
 * Looks up the window's open line and prompts when there is none.
 */
#include "pagehost.h"

#include "messages.h"

#include <QCoreApplication>

std::optional<LineSpec> PageHost::openLineOrPrompt() const
{
    auto line = openLine();
    if (!line)
        messages::prompt(QCoreApplication::translate("PageHost", "请先打开串口"));
    return line;
}
