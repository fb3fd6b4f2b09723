// Writes the passing production run of reportrecords.h as a record file, for the pictures of
// the certificate in docs/:
//   build/tests/report_sample /tmp/rv42/2571-20270103T193000Z.json
//   build/bin/rv42ctl report /tmp/rv42/2571-20270103T193000Z.json
//   chromium --headless ... --screenshot=docs/certificate.png --window-size=1240,1754 <the .html>
//   pdftoppm -r 80 -png -f 1 -l 1 -singlefile <the .pdf> docs/certificate-pdf

#include "reportrecords.h"
#include "syncedfile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    if (app.arguments().size() != 2) {
        err << "usage: report_sample RECORD.json\n";
        return 2;
    }
    // With its row in the folder's index, as a run keeps it, so that rv42ctl report takes it.
    const QString path = app.arguments().at(1);
    const testplan::Record record = reportrecords::passingRun();
    const QByteArray bytes = testplan::toJson(record);
    QString why;
    if (!config::writeWhole(path, bytes, &why)) {
        err << "report_sample: cannot write " << path << ": " << why << "\n";
        return 1;
    }
    if (!testplan::appendIndex(QFileInfo(path).path(), QFileInfo(path).fileName(), bytes, record, &why)) {
        err << "report_sample: " << why << "\n";
        return 1;
    }
    return 0;
}
