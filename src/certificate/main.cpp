// rv42-certificate: the certificate of a test record (record.json) as PDF, made again the same
// byte for byte from the same record.

#include "certificatepdf.h"
#include "report.h"
#include "syncedfile.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QHashSeed>
#include <QTextStream>

#include <cstdio>

namespace {

enum Exit { Done = 0, WriteFailed = 1, BadInput = 2 };

} // namespace

int main(int argc, char *argv[])
{
    // The PDF engine keeps its fonts in hash tables: with a seed that differs from run to run,
    // so would the order of the fonts in the file.
    QHashSeed::setDeterministicGlobalSeed();
    // The PDF engine writes its date in local time; in UTC it is the same text everywhere.
    qputenv("TZ", "UTC");
    // It opens no window: unless QT_QPA_PLATFORM names a platform, it takes one that needs no
    // display (offscreen; on Windows, Windows' own).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", RV42_CERTIFICATE_PLATFORM);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rv42-certificate"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RV42_VERSION));

    QTextStream out(stdout);
    QTextStream err(stderr);
    const auto fail = [&err](Exit code, const QString &text) {
        err << "rv42-certificate: " << text << "\n";
        return int(code);
    };

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes the certificate of a test record as PDF (A4): the same record gives the same bytes."));
    parser.addPositionalArgument(QStringLiteral("record"), QStringLiteral("The test record (record.json)."),
                                 QStringLiteral("RECORD.json"));
    parser.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                      QStringLiteral("The PDF file to write (written whole or not at all)."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("lang"), QStringLiteral("The certificate's language: zh (default) or en."),
                      QStringLiteral("zh|en")});
    parser.addOption({QStringLiteral("unverified"),
                      QStringLiteral("Make the certificate of a record that its index records.csv does not vouch for "
                                     "(changed after the run, or not listed); it says so.")});
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")});
    parser.addOption({QStringLiteral("version"), QStringLiteral("Show the version.")});
    const bool parsed = parser.parse(app.arguments());
    if (parser.isSet(QStringLiteral("version"))) {
        out << "rv42-certificate " << RV42_VERSION << "\n";
        return Done;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText()
            << "\nExit codes:\n"
               "  0    done\n"
               "  1    the PDF could not be written\n"
               "  2    bad usage, a file that is not a test record, a record whose values contradict its\n"
               "       outcomes, or (without --unverified) one that its index records.csv does not vouch\n"
               "       for; nothing written\n";
        return Done;
    }
    if (!parsed)
        return fail(BadInput, parser.errorText() + QStringLiteral(" (try 'rv42-certificate --help')"));
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1)
        return fail(BadInput, QStringLiteral("give one test record (RECORD.json -o OUT.pdf)"));
    if (!parser.isSet(QStringLiteral("output")) || parser.value(QStringLiteral("output")).isEmpty())
        return fail(BadInput, QStringLiteral("give the PDF to write with -o OUT.pdf"));
    testplan::Language language = testplan::Language::Chinese;
    if (parser.isSet(QStringLiteral("lang"))) {
        const auto l = testplan::languageFromName(parser.value(QStringLiteral("lang")));
        if (!l)
            return fail(BadInput, QStringLiteral("--lang takes zh or en, not \"%1\"").arg(parser.value(QStringLiteral("lang"))));
        language = *l;
    }

    const QString recordPath = args.first();
    // The record is held against its index here, not taken on the word of whoever runs this
    // program: rv42ctl report checks it too, but a certificate made directly must not certify a
    // record changed after the run.
    QString why;
    const auto file = testplan::readRecordFile(recordPath, parser.isSet(QStringLiteral("unverified")), &why);
    if (!file)
        return fail(BadInput, QStringLiteral("%1; nothing written").arg(why));
    if (file->index.verdict != testplan::IndexCheck::Verdict::Matches)
        err << "rv42-certificate: " << file->index.message << "; the certificate says so (--unverified)\n";

    const QString output = parser.value(QStringLiteral("output"));
    const QByteArray bytes = certificate::pdf(file->record, language, QStringLiteral("rv42-certificate " RV42_VERSION),
                                              file->index.verdict);
    if (!config::writeWhole(output, bytes, &why))
        return fail(WriteFailed, QStringLiteral("cannot write %1: %2").arg(output, why));
    return Done;
}
