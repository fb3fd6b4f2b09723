#include "frmmain.h"
#include "frmsplash.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Settings live under the program's own name.
    QApplication::setOrganizationName(QStringLiteral("rv42-console"));
    QApplication::setApplicationName(QStringLiteral("rv42-console"));
    installFontFallback();
    // The splash shows the console and closes itself; the program ends with its last window.
    startup::SplashRunning = true;
    auto *splash = new frmSplash();
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    return app.exec();
}
