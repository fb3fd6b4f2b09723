// Writes the passing production run of reportrecords.h as a record file, for the pictures of
// the certificate in docs/:
//   build/tests/report_sample /tmp/rv42/2571-20270103T193000Z.json
//   build/bin/rv42ctl report /tmp/rv42/2571-20270103T193000Z.json
//   chromium --headless ... --screenshot=docs/certificate.png --window-size=1240,1754 <the .html>
//   pdftoppm -r 80 -png -f 1 -l 1 -singlefile <the .pdf> docs/certificate-pdf

#include "reportrecords.h"
#include "syncedfile.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    if (app.arguments().size() != 2) {
        err << "usage: report_sample RECORD.json\n";
        return 2;
    }
    QString why;
    if (!config::writeWhole(app.arguments().at(1), testplan::toJson(reportrecords::passingRun()), &why)) {
        err << "report_sample: cannot write " << app.arguments().at(1) << ": " << why << "\n";
        return 1;
    }
    return 0;
}
