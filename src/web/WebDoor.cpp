/*
 * Builds the web door's job store, job runner and API handlers, then starts an HTTP server on its
 * own thread. start checks the key and address, opens the store, sets the server's limits, binds,
 * and only then starts the runner and listens; stop reverses this.
 */
#include "WebDoor.h"

#include "JobRunner.h"
#include "JobStore.h"
#include "NovaApi.h"

#include <httplib.h>
#include <pthread.h>

WebDoor::WebDoor(WebSettings settings, QString stateFolder, SolverSlot &slot, SolverSetup solver, Reporter report)
    : m_settings(std::move(settings))
    , m_report(std::move(report))
    , m_store(std::make_unique<JobStore>(std::move(stateFolder)))
{
    JobRunner::Setup setup;
    setup.solver = std::move(solver);
    // The web settings' time limit replaces whatever the solver setup carried.
    setup.solver.timeLimit = m_settings.timeLimit;
    setup.queueLimit = m_settings.queueLimit;
    setup.retention = m_settings.retention;
    setup.diskLimit = m_settings.diskLimit;
    setup.solvers = m_settings.solvers;
    m_runner = std::make_unique<JobRunner>(*m_store, slot, setup, m_report);
    m_api = std::make_unique<NovaApi>(*m_store, *m_runner, m_settings);
}

WebDoor::~WebDoor()
{
    stop();
}

bool WebDoor::start(QString *error)
{
    // Logs the reason as an error, copies it to the caller when asked, and returns false.
    const auto refuse = [&](const QString &why) {
        m_report(QStringLiteral("The web door cannot open: %1").arg(why), MessageType::error, false);
        if (error)
            *error = why;
        return false;
    };
    if (m_settings.apiKey.isEmpty())
        return refuse(QStringLiteral("it has no API key"));
    if (!m_settings.isLoopback() && !m_settings.allowNetwork)
        return refuse(QStringLiteral("%1 is not the loopback address; set web.allowNetwork to let other computers in")
                          .arg(m_settings.address));
    QString why;
    if (!m_store->open(&why))
        return refuse(why);

    m_server = std::make_unique<httplib::Server>();
    // A few workers: status requests must never queue behind an upload.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(4); };
    m_server->set_payload_max_length(size_t(m_settings.uploadLimit));
    m_server->set_read_timeout(std::chrono::seconds(10));
    m_server->set_write_timeout(std::chrono::seconds(10));
    m_server->set_keep_alive_timeout(5);
    m_api->install(*m_server);

    const std::string host = m_settings.address.toStdString();
    // Port 0 lets bind_to_any_port choose and return the port (or a negative value); otherwise
    // bind_to_port's result becomes the configured port or -1.
    const int port = m_settings.port == 0 ? m_server->bind_to_any_port(host) : (m_server->bind_to_port(host, m_settings.port) ? m_settings.port : -1);
    if (port <= 0) {
        m_server.reset();
        return refuse(QStringLiteral("%1 port %2 is in use or not an address of this computer")
                          .arg(m_settings.address)
                          .arg(m_settings.port));
    }
    m_port = quint16(port);
    // The runner starts only after the bind succeeds, so a refused start leaves no runner working.
    m_runner->start();
    m_thread = std::thread([server = m_server.get()] {
        ::pthread_setname_np(::pthread_self(), "web-door");
        server->listen_after_bind();
    });
    m_report(QStringLiteral("Web door listening on %1").arg(url()), MessageType::info, false);
    if (!m_settings.isLoopback())
        m_report(QStringLiteral("The web door is open to other computers on the network at %1; they need the API key")
                     .arg(url()),
                 MessageType::info, false);
    return true;
}

void WebDoor::stop(const std::function<void()> &pump)
{
    // The listener is stopped and its thread joined before the runner stops; if start never
    // created a server, only the runner is stopped.
    if (m_server) {
        m_server->stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    m_runner->stop(pump);
}

QString WebDoor::url() const
{
    const bool v6 = m_settings.address.contains(u':');
    return QStringLiteral("http://%1:%2").arg(v6 ? u'[' + m_settings.address + u']' : m_settings.address).arg(m_port);
}
