// vantory-server: the host program. It lives in the desktop's tray and serves until it is told to quit (from
// its panel, Ctrl+Q, SIGINT or SIGTERM); closing its last window does not end it.

#include "Vantory_Server/app/AppDelegate.hpp"
#include "Vantory_Server/app/QuitSignals.hpp"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantory Server"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (quillmoor::AppDelegate::handOffToRunningCopy()) return 0;

    quillmoor::QuitSignals quitSignals([] { QCoreApplication::quit(); });
    quillmoor::AppDelegate delegate;
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });
    QApplication::exec();
    return 0;
}
