// report: the outputs of a test run made from its record file alone: the JUnit XML, the
// certificate's HTML and, through rv42-certificate, its PDF.

#include "cli.h"

#include "record.h"
#include "report.h"
#include "syncedfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace cli {

namespace {

inline const QString CertificateProgram = QStringLiteral("rv42-certificate");

// rv42-certificate beside this program first (the same installation, or the build's bin
// folder), then on the PATH; empty where there is none.
QString certificateProgram()
{
    // Given a list of folders, findExecutable searches those and not the PATH, so the second call
    // is what brings the PATH in.
    const QString beside =
        QStandardPaths::findExecutable(CertificateProgram, {QCoreApplication::applicationDirPath()});
    return beside.isEmpty() ? QStandardPaths::findExecutable(CertificateProgram) : beside;
}

// The record's path without ".json": beside the record, the reports' paths are this and their
// suffix, written as the record's was ("runs/2571-....json" gives "runs/2571-....xml").
QString withoutJson(const QString &recordPath)
{
    // The size test keeps a file named just ".json" whole, since cutting it would leave an empty
    // base name. "runs/a.json" has a file name of 6 characters and becomes "runs/a"; ".JSON" is
    // cut the same way.
    const bool json = recordPath.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)
                      && QFileInfo(recordPath).fileName().size() > 5;
    return json ? recordPath.chopped(5) : recordPath;
}

// Runs rv42-certificate to write `pdf`; Ctrl-C ends it. Its messages go to err.
Exit runCertificate(Context &c, const QString &program, const QString &record, const QString &pdf,
                    testplan::Language language, bool unverified)
{
    // The arguments go to the program as a list, without a shell, so paths with spaces need no
    // quoting. Chinese adds no --lang and so rests on the program's own default.
    QStringList args{record, QStringLiteral("-o"), pdf};
    if (language == testplan::Language::English)
        args << QStringLiteral("--lang") << QStringLiteral("en");
    if (unverified)
        args << QStringLiteral("--unverified");
    QProcess proc;
    // The program's standard output goes straight to this command's, while its standard error is
    // held back to be read once it has ended.
    proc.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    proc.start(program, args);
    if (!proc.waitForStarted(30000)) {
        c.error(QStringLiteral("cannot run %1: %2; %3 not written").arg(program, proc.errorString(), pdf));
        return ModuleFailed;
    }
    // A PDF takes a second or two; a certificate program that hangs is ended after two minutes.
    for (int waited = 0; !proc.waitForFinished(100); waited += 100) {
        // Each pass of the loop is a wait of up to 100 ms that ran out, so Ctrl-C is noticed
        // within about that time, and 1200 passes make the two minutes.
        if (interruptRequested || waited >= 120000) {
            proc.kill();
            // After the kill, a bounded wait lets the process end before the QProcess object is
            // destroyed.
            proc.waitForFinished(5000);
            if (interruptRequested) {
                c.error(QStringLiteral("interrupted; %1 not written").arg(pdf));
                return Interrupted;
            }
            c.error(QStringLiteral("%1 did not end within two minutes; %2 not written").arg(program, pdf));
            return ModuleFailed;
        }
    }
    const QString messages = QString::fromLocal8Bit(proc.readAllStandardError()).trimmed();
    // The exit status is tested first because the exit code means something only after a normal
    // exit; the message below makes the same distinction. The program's own messages are noted
    // before the error line, so the cause is read first.
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        if (!messages.isEmpty())
            c.note(messages);
        c.error(QStringLiteral("%1 failed (%2); %3 not written")
                    .arg(program,
                         proc.exitStatus() == QProcess::NormalExit ? QStringLiteral("exit code %1").arg(proc.exitCode())
                                                                   : QStringLiteral("it crashed"),
                         pdf));
        return ModuleFailed;
    }
    return Done;
}

} // namespace

void describeReport(QCommandLineParser &p)
{
    p.addPositionalArgument(QStringLiteral("record"), QStringLiteral("A test run's record file."),
                            QStringLiteral("RECORD.json"));
    p.addOption({QStringLiteral("junit"), QStringLiteral("Write the JUnit XML (<base>.xml).")});
    p.addOption({QStringLiteral("html"), QStringLiteral("Write the certificate as HTML (<base>.html).")});
    p.addOption({QStringLiteral("pdf"),
                 QStringLiteral("Write the certificate as PDF (<base>.pdf), with rv42-certificate (package "
                                "rv42-console).")});
    p.addOption({QStringLiteral("lang"), QStringLiteral("The certificate's language: zh (default) or en."),
                 QStringLiteral("zh|en")});
    p.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                 QStringLiteral("The folder to write into (made when missing; default: the record's)."),
                 QStringLiteral("dir")});
    p.addOption({QStringLiteral("unverified"),
                 QStringLiteral("Make the reports of a record that its index records.csv does not vouch for (changed "
                                "after the run, or not listed); they say so.")});
}

QString reportHelp()
{
    return QStringLiteral(
        "Makes the reports of a test run from its record file alone, each again the same byte for\n"
        "byte from the same record: <base>.xml (JUnit XML, for test dashboards), <base>.html and\n"
        "<base>.pdf (the certificate, A4), where <base> is the record's file name without .json.\n"
        "Without --junit, --html or --pdf it writes all three. Each file is written whole or not at\n"
        "all, and each one written is named on a line of its own.\n"
        "\n"
        "The record is held against the index beside it, records.csv, which keeps each record's\n"
        "sha256 as its run ended: a record that was changed after the run, or that the index does\n"
        "not list, is refused (exit 2) with the record and the index named, unless --unverified\n"
        "asks for its reports anyway; the certificate then says first, in its language, that the\n"
        "record does not match its index, and the JUnit XML has a property record.unverified. A\n"
        "record whose own values contradict its outcomes (a value outside its limits marked pass,\n"
        "a failed step in a run marked PASS) is refused whatever is asked.\n"
        "\n"
        "A file that is not a test record is refused (exit 2) and nothing is written. The PDF is\n"
        "made by rv42-certificate, looked for beside rv42ctl, then on the PATH; where it is\n"
        "missing (rv42-tools without rv42-console) a report that asks for the PDF (as one with\n"
        "none of the three options does) is refused before anything is written, exit 2: give\n"
        "--junit and --html for the others. Exit 1 when a file could not be written.\n");
}

// The checks run from cheap to costly: arguments, record, index, certificate program, folder. Each
// refusal returns before a report is written. After that come the XML and HTML in one call, and
// the PDF last.
Exit runReport(Context &c)
{
    const QStringList args = c.parser.positionalArguments().mid(1);
    if (args.size() != 1) {
        c.error(QStringLiteral("report takes one RECORD.json"));
        return BadUsage;
    }
    const QString recordPath = args.first();
    bool junit = c.parser.isSet(QStringLiteral("junit"));
    bool html = c.parser.isSet(QStringLiteral("html"));
    bool pdf = c.parser.isSet(QStringLiteral("pdf"));
    if (!junit && !html && !pdf)
        junit = html = pdf = true;
    testplan::Language language = testplan::Language::Chinese;
    // A wrong language is refused even when the XML alone was asked for, where it would make no
    // difference.
    if (c.parser.isSet(QStringLiteral("lang"))) {
        const auto l = testplan::languageFromName(c.parser.value(QStringLiteral("lang")));
        if (!l) {
            c.error(QStringLiteral("--lang takes zh or en, not \"%1\"").arg(c.parser.value(QStringLiteral("lang"))));
            return BadUsage;
        }
        language = *l;
    }
    // For a bare file name path() gives ".", so the default is the current folder. The test for an
    // empty folder below is there for -o given an empty text.
    const QString folder = c.parser.isSet(QStringLiteral("output")) ? c.parser.value(QStringLiteral("output"))
                                                                    : QFileInfo(recordPath).path();
    if (folder.isEmpty()) {
        c.error(QStringLiteral("-o takes a folder"));
        return BadUsage;
    }
    // A folder that does not exist yet passes, since mkpath makes it further down.
    if (QFileInfo::exists(folder) && !QFileInfo(folder).isDir()) {
        c.error(QStringLiteral("-o takes a folder; %1 is a file").arg(folder));
        return BadUsage;
    }

    const bool unverified = c.parser.isSet(QStringLiteral("unverified"));
    QString why;
    QByteArray bytes;
    // The bytes read here are handed on to checkIndex, so the index is held against the same
    // content that was just accepted as a record.
    if (!testplan::readRecord(recordPath, &why, &bytes)) {
        c.error(QStringLiteral("%1; nothing written").arg(why));
        return BadUsage;
    }
    // Any verdict but Matches stops the command unless --unverified is given. With it, the same
    // message still goes to err, but the exit code is left alone and the flag is passed on to both
    // report makers.
    if (const testplan::IndexCheck index = testplan::checkIndex(recordPath, bytes);
        index.verdict != testplan::IndexCheck::Verdict::Matches) {
        if (!unverified) {
            c.error(QStringLiteral("%1; nothing written (--unverified makes the reports anyway, and they say that the "
                                   "record does not match its index)")
                        .arg(index.message));
            return BadUsage;
        }
        c.error(QStringLiteral("%1; the reports say so (--unverified)").arg(index.message));
    }
    QString certificate;
    // Looked up before anything is written, so a missing program does not leave an XML and an HTML
    // behind from a command that then fails on the PDF.
    if (pdf) {
        certificate = certificateProgram();
        if (certificate.isEmpty()) {
            c.error(QStringLiteral("--pdf needs rv42-certificate, which the rv42-console package installs (--junit "
                                   "and --html need nothing more); nothing written"));
            return BadUsage;
        }
    }
    if (!QDir().mkpath(folder)) {
        c.error(QStringLiteral("cannot make the folder %1; nothing written").arg(folder));
        return ModuleFailed;
    }

    // Names the PDF, and has to agree with how writeReports names its own files. For
    // "runs/a.json", -o out gives "out/a"; without -o it is "runs/a", relative just as the
    // record's path was typed.
    const QString base = c.parser.isSet(QStringLiteral("output"))
                             ? QDir(folder).filePath(QFileInfo(withoutJson(recordPath)).fileName())
                             : withoutJson(recordPath);
    QStringList written;
    const bool ok = testplan::writeReports(recordPath, junit, html, language, &written, &why,
                                           c.parser.isSet(QStringLiteral("output")) ? folder : QString(), unverified);
    // Printed before the result is tested, so files finished before a failure are still named.
    for (const QString &path : written)
        c.out << path << "\n";
    // Flushed so that these lines come out ahead of the error text or anything the certificate
    // program prints to the shared output.
    c.out.flush();
    if (!ok) {
        c.error(why);
        return ModuleFailed;
    }
    // A failure here leaves the XML and HTML in place; they have been named already, and the exit
    // code is the PDF's.
    if (pdf) {
        const QString path = base + QStringLiteral(".pdf");
        // The program gets absolute paths, so a record whose name begins with a dash is not taken
        // for an option. The line printed afterwards keeps the path as built from what the user
        // typed.
        if (const Exit e = runCertificate(c, certificate, QFileInfo(recordPath).absoluteFilePath(),
                                          QFileInfo(path).absoluteFilePath(), language, unverified);
            e != Done)
            return e;
        c.out << path << "\n";
        c.out.flush();
    }
    return Done;
}

} // namespace cli
