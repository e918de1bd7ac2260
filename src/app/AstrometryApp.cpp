#include "AstrometryApp.h"

#include "AppDelegate.h"
#include "AppInfo.h"
#include "SignalWatcher.h"
#include "logging/Logger.h"
#include "ui/ContentView.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QIcon>
#include <QLockFile>

#include <csignal>
#include <cstdio>

namespace AstrometryApp {

int exec(int argc, char **argv)
{
    // A client that goes away makes our write fail, not the process.
    ::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("zantor-astrometry"));
    app.setApplicationDisplayName(QString::fromLatin1(AppInfo::windowTitle));
    app.setApplicationVersion(AppInfo::appVersion());
    app.setDesktopFileName(QString::fromLatin1(AppInfo::bundleIdentifier));
    app.setWindowIcon(QIcon(AppInfo::bundleRoot() + QStringLiteral("/share/icons/hicolor/scalable/apps/org.zantor.Astrometry.svg")));

    // Before anything touches the log file or the pipes: they belong to a running first instance.
    const QString tmp = AppInfo::temporaryDirectory().path;
    QLockFile lock(AppInfo::instanceLockPath(tmp));
    lock.setStaleLockTime(0);  // only a dead owner makes the lock stale, never its age
    if (!lock.tryLock(0)) {
        std::fprintf(stderr, "ZANTOR Astrometry is already running\n");
        return 1;
    }

    const AppDelegate delegate;
    Logger &logger = Logger::shared();

    MainWindow window(logger, delegate.requestURL(), delegate.responseURL());
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, &QCoreApplication::quit);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] {
        window.content()->stopListener();
        delegate.applicationWillTerminate();
        logger.flushReports();
    });
    window.show();
    return app.exec();
}

} // namespace AstrometryApp
