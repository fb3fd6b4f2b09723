#include "frmmain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Settings live under the program's own name.
    QApplication::setOrganizationName(QStringLiteral("rv42-console"));
    QApplication::setApplicationName(QStringLiteral("rv42-console"));
    installFontFallback();
    frmMain console;
    console.show();
    return app.exec();
}
