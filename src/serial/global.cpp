#include "global.h"

#include <mutex>

namespace Global {

QStringList BaudNames;
QVector<qint16> BaudCodes;
bool TablesReady = false;

void InitLineTables()
{
    // Threads of their own (a scan's lines, the port tries) come here at once: the tables are
    // filled by one of them, the others wait for it, and no one writes them after.
    static std::once_flag filled;
    std::call_once(filled, [] {
        BaudNames = {QStringLiteral("50"),     QStringLiteral("75"),     QStringLiteral("110"),
                     QStringLiteral("134"),    QStringLiteral("150"),    QStringLiteral("300"),
                     QStringLiteral("600"),    QStringLiteral("1200"),   QStringLiteral("1800"),
                     QStringLiteral("2400"),   QStringLiteral("4800"),   QStringLiteral("7200"),
                     QStringLiteral("9600"),   QStringLiteral("19200"),  QStringLiteral("38400"),
                     QStringLiteral("57600"),  QStringLiteral("115200"), QStringLiteral("230400"),
                     QStringLiteral("460800"), QStringLiteral("921600")};
        BaudCodes.clear();
        for (qint16 code = 0; code < BaudNames.size(); ++code)
            BaudCodes.append(code);
        TablesReady = true;
    });
}

qint16 GetBaudCode(qint32 baudrate)
{
    InitLineTables();
    for (qsizetype row = 0; row < BaudNames.size(); ++row) {
        if (BaudNames.at(row).toInt() == baudrate)
            return BaudCodes.at(row);
    }
    return -1;
}

qint32 RateOfCode(int code)
{
    InitLineTables();
    const qsizetype row = BaudCodes.indexOf(qint16(code));
    return row < 0 ? 0 : BaudNames.at(row).toInt();
}

} // namespace Global
