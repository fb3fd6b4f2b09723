#pragma once
// The certificate of a test record as PDF: its HTML (testplan::certificateHtml) set on A4 by
// QTextDocument and written by QPdfWriter, the same bytes every time for the same record. Needs
// a QGuiApplication (the fonts).

#include "report.h"

#include <QByteArray>
#include <QString>

namespace certificate {

// The PDF; `creator` names the program in the file's information ("rv42-certificate 1.1.0").
// `index` as testplan::certificateHtml takes it.
QByteArray pdf(const testplan::Record &record, testplan::Language language, const QString &creator,
               testplan::IndexCheck::Verdict index = testplan::IndexCheck::Verdict::Matches);

} // namespace certificate
