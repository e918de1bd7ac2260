#include "app/AstrometryApp.h"
#include "core/AppInfo.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    application.setApplicationDisplayName(QString::fromLatin1(AppInfo::windowTitle));
    application.setDesktopFileName(QString::fromLatin1(AppInfo::bundleIdentifier));
    application.setWindowIcon(QIcon(AppInfo::bundleRoot() + QStringLiteral("/share/icons/hicolor/scalable/apps/org.zantor.Astrometry.svg")));

    AstrometryApp app;
    if (const std::optional<int> refused = app.start())
        return *refused;
    auto window = std::make_unique<MainWindow>(app.logger());
    window->show();
    app.adoptWindow(std::move(window));
    return QCoreApplication::exec();
}
