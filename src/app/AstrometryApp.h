#pragma once

#include "AppDelegate.h"
#include "CommandLine.h"

#include <QObject>

#include <memory>
#include <optional>

class Logger;
class QLockFile;
class QSettings;
class SignalWatcher;
class SolverService;
class WebDoor;

// The program: one instance per set of pipes, the log keeper, the solver service, and an orderly
// quit on the window's close or on SIGTERM, SIGINT and SIGHUP. It owns the long-lived services
// and whatever window shows them, and ends them in order: speech first, then the service and its
// run, then the pipes, the window, the log keeper.
class AstrometryApp : public QObject
{
    Q_OBJECT
public:
    // A QCoreApplication (or QApplication) must exist already.
    AstrometryApp();
    ~AstrometryApp() override;

    // Takes the single-instance lock, ends what a killed earlier instance left running, and starts
    // the log keeper, the service and, when enabled, the web door. Returns an exit status when
    // the program must not go on.
    std::optional<int> start(const CommandLine &commandLine = {});

    Logger &logger() { return *m_logger; }
    SolverService &service() { return *m_service; }
    // Nothing when the web door is closed.
    WebDoor *webDoor() { return m_webDoor.get(); }
    // The window (or nothing, without one) is owned here so that it goes before the log keeper.
    void adoptWindow(std::unique_ptr<QObject> window);

private:
    void shutDown();
    void openWebDoor(const CommandLine &commandLine, const QString &privateFolder);

    const AppDelegate m_delegate;
    std::unique_ptr<QLockFile> m_instanceLock;
    std::unique_ptr<Logger> m_logger;
    std::unique_ptr<SolverService> m_service;
    std::unique_ptr<WebDoor> m_webDoor;
    std::unique_ptr<SignalWatcher> m_signalWatcher;
    std::unique_ptr<QObject> m_window;
    bool m_shutDown = false;
};
