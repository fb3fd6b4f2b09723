#include "frmmain.h"
#include "frmsplash.h"

#include <QApplication>
#include <QCommandLineParser>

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
    parser.process(app);
    frmMain::ExpertRequested = parser.isSet(expert);

    installFontFallback();
    // The splash shows the console and closes itself; the program ends with its last window.
    startup::SplashRunning = true;
    auto *splash = new frmSplash();
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    return app.exec();
}
