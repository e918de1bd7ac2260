#include "app/AstrometryApp.h"
#include "app/CommandLine.h"
#include "core/AppInfo.h"
#include "logging/SystemLog.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int serve(const CommandLine &commandLine, const std::function<std::unique_ptr<QObject>(AstrometryApp &)> &makeWindow)
{
    AstrometryApp app;
    if (const std::optional<int> refused = app.start(commandLine))
        return *refused;
    if (makeWindow)
        app.adoptWindow(makeWindow(app));
    return QCoreApplication::exec();
}

// Whether the arguments ask for no window: the service alone, or only an answer on the terminal.
// Looked at before any application object exists, because a QApplication without a display
// aborts the process.
bool windowless(int argc, char **argv)
{
    static const char *const options[] = {"--headless", "-h", "--help", "-?", "--help-all", "-v", "--version"};
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        for (const char *option : options) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

bool haveDisplay()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char *value = std::getenv(name); value && *value)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // Before the application object exists: Qt may have something to say while it is made, and
    // standard error may be a pipe nobody reads.
    SystemLog::routeQtMessages();

    CommandLine commandLine;
    if (windowless(argc, argv) || !haveDisplay()) {
        QCoreApplication application(argc, argv);
        if (const std::optional<int> done = CommandLine::parse(QCoreApplication::arguments(), commandLine))
            return *done;
        if (!commandLine.headless) {
            std::fputs("zantor-astrometry: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset)\n"
                       "Start it with --headless to run the service without a window.\n", stderr);
            return 1;
        }
        return serve(commandLine, {});
    }
    QApplication application(argc, argv);
    if (const std::optional<int> done = CommandLine::parse(QCoreApplication::arguments(), commandLine))
        return *done;
    application.setApplicationDisplayName(QString::fromLatin1(AppInfo::windowTitle));
    application.setDesktopFileName(QString::fromLatin1(AppInfo::bundleIdentifier));
    application.setWindowIcon(QIcon(AppInfo::bundleRoot() + QStringLiteral("/share/icons/hicolor/scalable/apps/org.zantor.Astrometry.svg")));
    return serve(commandLine, [](AstrometryApp &app) {
        auto window = std::make_unique<MainWindow>(app.logger());
        window->show();
        return window;
    });
}
