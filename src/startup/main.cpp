/*
 * Starts the program: reads the options, stores the choices they make, shows the splash and runs
 * the event loop. A malformed option ends it with code 2 before any window exists. The console is
 * not built here but by the splash, from its timer, so the expert flag and the language have to be
 * set before app.exec().
 */
#include "frmmain.h"
#include "frmsplash.h"
#include "identitycheck.h"
#include "language.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Settings live under the program's own name.
    QApplication::setOrganizationName(QStringLiteral("rv42-console"));
    QApplication::setApplicationName(QStringLiteral("rv42-console"));
    QApplication::setApplicationVersion(QStringLiteral(RV42_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Configuration and test console for the RV42 analog I/O module (Modbus RTU over RS-485)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption expert(QStringLiteral("expert"),
                                    QStringLiteral("Start in the expert view: every panel, the live chart of the inputs "
                                                   "and the monitor's time stamps and saving (F12 turns it on and off)."));
    parser.addOption(expert);
    const QCommandLineOption lang(QStringLiteral("lang"),
                                  QStringLiteral("The window's language: zh (Chinese, the default), en (English) or "
                                                 "system (English unless the system's language is Chinese). Without "
                                                 "it, the setting Config/Language chooses."),
                                  QStringLiteral("zh|en|system"));
    parser.addOption(lang);
    QCommandLineOption checkIdentity(QStringLiteral("check-identity"),
                                     QStringLiteral("For checks of a build: open COMn, read the identity, write it to FILE."),
                                     QStringLiteral("COMn,FILE"));
    checkIdentity.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(checkIdentity);
    // Ends the program itself on --help, --version or an unknown option; nothing below runs then.
    parser.process(app);
    if (parser.isSet(checkIdentity) && !startup::armIdentityCheck(parser.value(checkIdentity))) {
        std::fprintf(stderr, "rv42-console: --check-identity takes COMn,FILE\n");
        return 2;
    }
    frmMain::ExpertRequested = parser.isSet(expert);

    // The language is chosen before any window is built: its texts are translated as it is made.
    std::optional<language::Choice> choice = language::configured();
    // When given, --lang overrides the setting; an unknown word ends the program rather than
    // falling back to the setting.
    if (parser.isSet(lang)) {
        choice = language::parse(parser.value(lang));
        if (!choice) {
            std::fprintf(stderr, "rv42-console: --lang takes zh, en or system, not \"%s\"\n",
                         qPrintable(parser.value(lang)));
            return 2;
        }
    }
    if (!language::apply(*choice))
        std::fprintf(stderr, "rv42-console: the English translation could not be loaded; the window stays Chinese\n");

    installFontFallback();
    // The splash shows the console and closes itself; the program ends with its last window.
    startup::SplashRunning = true;
    auto *splash = new frmSplash();
    splash->setAttribute(Qt::WA_DeleteOnClose);
    // SplashRunning has to be true by now: showEvent() starts the tick timer only then, and the
    // ticks bring up the console.
    splash->show();
    // At 100 ms a tick the console shows after 1.5 s and the splash closes after 2 s, so a window
    // stays open across the change. A click on the picture before that closes the only window and
    // ends the program.
    return app.exec();
}
