#include "app/AstrometryApp.h"
#include "app/CommandLine.h"
#include "core/AppInfo.h"
#include "logging/SystemLog.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QIcon>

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

} // namespace

int main(int argc, char **argv)
{
    // Before the application object exists: Qt may have something to say while it is made, and
    // standard error may be a pipe nobody reads.
    SystemLog::routeQtMessages();

    // Without a window no display is needed: the application object is chosen before it exists.
    bool headless = false;
    for (int i = 1; i < argc; ++i)
        headless = headless || std::strcmp(argv[i], "--headless") == 0;

    CommandLine commandLine;
    if (headless) {
        QCoreApplication application(argc, argv);
        if (const std::optional<int> done = CommandLine::parse(QCoreApplication::arguments(), commandLine))
            return *done;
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
