#pragma once

#include "WebSettings.h"
#include "core/Reporter.h"
#include "service/SolverRun.h"

#include <QString>

#include <functional>
#include <memory>
#include <thread>

class JobRunner;
class JobStore;
class NovaApi;
class SolverSlot;
namespace httplib {
class Server;
}

// The second door of the service: an HTTP server that speaks nova.astrometry.net's web API, so
// that the astronomy programs people already use can solve through this service unchanged. Its
// jobs run through the same single solver as the pipes' requests, and show in the same log.
class WebDoor
{
public:
    // `stateFolder`: the door's private folder (jobs, job numbers, sessions). `solver`: how runs
    // are made (libexec, private temporary folder, kill grace); its time limit comes from the
    // settings.
    WebDoor(WebSettings settings, QString stateFolder, SolverSlot &slot, SolverSetup solver, Reporter report);
    ~WebDoor();
    WebDoor(const WebDoor &) = delete;
    WebDoor &operator=(const WebDoor &) = delete;

    // Starts listening on its own thread ("web-door") and says where in the log; false with the
    // reason in the log (and in `error`) when it cannot: the pipes go on working either way.
    bool start(QString *error = nullptr);
    // Ends the solve in progress and stops listening; bounded.
    void stop(const std::function<void()> &pump = {});

    // Where it listens, e.g. "http://127.0.0.1:8080" (the real port when 0 was asked for).
    QString url() const;
    quint16 port() const { return m_port; }

private:
    WebSettings m_settings;
    Reporter m_report;
    std::unique_ptr<JobStore> m_store;
    std::unique_ptr<JobRunner> m_runner;
    std::unique_ptr<NovaApi> m_api;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    quint16 m_port = 0;
};
