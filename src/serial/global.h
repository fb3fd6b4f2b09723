#pragma once
// Baud table: rate in bits per second <-> the serial library's baud code.

#include <QString>
#include <QStringList>
#include <QVector>

namespace Global {

extern QStringList BaudNames;    // the rate as decimal text, one per row
extern QVector<qint16> BaudCodes; // the library's code of the same row
extern bool TablesReady;

// Fills the table on the first call of a program run; later calls return at once.
void InitLineTables();
// The code of the first row whose rate equals `baudrate`, or -1 when no row does
// (43000 and 56000 among them).
qint16 GetBaudCode(qint32 baudrate);
// The rate of a library code, or 0 for a code not in the table.
qint32 RateOfCode(int code);

} // namespace Global
