#include "AstrometryApp.h"

#include "SignalWatcher.h"
#include "core/AppInfo.h"
#include "core/GroupPaths.h"
#include "core/Protocol.h"
#include "logging/Logger.h"
#include "logging/SystemLog.h"
#include "service/EngineProbe.h"
#include "service/RunRecord.h"
#include "service/SolverService.h"
#include "web/WebDoor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSettings>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>

namespace {

// The single-instance lock belongs to the pipes, beside them in the group folder, whatever the
// temporary folder is. Without the group folder there are no pipes to guard; the private folder
// then keeps two copies from sharing a log.
QString lockFolder()
{
    const QString group = AppInfo::containerPath();
    return QFileInfo(group).isDir() ? group : AppInfo::temporaryDirectory().path;
}

Logger::Options loggerOptions()
{
    const AppInfo::TemporaryDirectory &tmp = AppInfo::temporaryDirectory();
    Logger::Options o;
    o.logFilePath = tmp.path + u'/' + AppInfo::appName();
    o.engineVersion = [] { return EngineProbe::probe(AppInfo::auxiliaryExecutable(QString::fromLatin1(Protocol::defaultExecutable))); };
    const QString beep = AppInfo::resourcePath(QStringLiteral("beep"), QStringLiteral("wav"));
    o.speech = [beep] { return makeQtSpeechBackend(beep); };
    o.startupNotice = tmp.notice;
    return o;
}

} // namespace

AstrometryApp::AstrometryApp()
{
    QCoreApplication::setApplicationName(QString::fromLatin1(Protocol::serviceExecutable));
    QCoreApplication::setApplicationVersion(AppInfo::appVersion());
}

AstrometryApp::~AstrometryApp()
{
    shutDown();
    m_window.reset();
}

std::optional<int> AstrometryApp::start(const CommandLine &commandLine)
{
    // A client that goes away makes our write fail, not the process.
    ::signal(SIGPIPE, SIG_IGN);
    // Qt's warnings too go to standard error from the diagnostics thread: a terminal stopped
    // with Ctrl-S or a pipe nobody reads never stalls the window or the service.
    SystemLog::routeQtMessages();

    // Before anything touches the log file or the pipes: they belong to a running first instance.
    const QString folder = lockFolder();
    m_instanceLock = std::make_unique<QLockFile>(folder + u'/' + QLatin1String(Protocol::instanceLockName));
    m_instanceLock->setStaleLockTime(0);  // only a dead owner makes the lock stale, never its age
    if (!m_instanceLock->tryLock(0)) {
        std::fprintf(stderr, "ZANTOR Astrometry is already running\n");
        m_instanceLock.reset();
        return 1;
    }
    const QString runRecord = folder + QStringLiteral("/Astrometry.run");
    const int leftover = RunRecord::endLeftover(runRecord);
    // Run folders that a killed instance could not remove: with the lock ours, none is in use.
    const QDir privateFolder(AppInfo::temporaryDirectory().path);
    for (const QString &stale : privateFolder.entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        QDir(privateFolder.filePath(stale)).removeRecursively();

    m_logger = std::make_unique<Logger>(loggerOptions());
    if (leftover > 0) {
        m_logger->post(QStringLiteral("Ended %1 process(es) of a solve that the previous run of the service left behind")
                           .arg(leftover),
                       MessageType::verbose, false);
    }

    SolverService::Setup setup;
    setup.requestPath = m_delegate.requestURL();
    setup.responsePath = m_delegate.responseURL();
    setup.solver.libexecDir = AppInfo::libexecDir();
    setup.solver.workingDirectory = AppInfo::containerPath();
    setup.solver.temporaryDirectory = AppInfo::temporaryDirectory().path;
    setup.solver.runRecordPath = runRecord;
    m_service = std::make_unique<SolverService>(
        setup, [logger = m_logger.get()](const QString &text, MessageType type, bool speak) { logger->post(text, type, speak); });
    m_service->start();
    openWebDoor(commandLine, setup.solver.temporaryDirectory);

    m_signalWatcher = std::make_unique<SignalWatcher>();
    connect(m_signalWatcher.get(), &SignalWatcher::terminationRequested, qApp, &QCoreApplication::quit);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AstrometryApp::shutDown);
    return std::nullopt;
}

void AstrometryApp::adoptWindow(std::unique_ptr<QObject> window)
{
    m_window = std::move(window);
}

void AstrometryApp::shutDown()
{
    if (m_shutDown || !m_logger)
        return;
    m_shutDown = true;
    m_logger->shutDownSpeech();
    if (m_webDoor)
        m_webDoor->stop([this] { m_logger->flushReports(); });
    m_service->stop([this] { m_logger->flushReports(); });
    m_delegate.applicationWillTerminate();
    m_logger->flushReports();
    // The copies of the last reports, for a bounded time: a standard error nobody reads must not
    // keep the program from quitting.
    SystemLog::shutDown(std::chrono::milliseconds(500));
}

namespace {

// 24 characters of [a-z0-9]: about 124 bits, and nothing a client has to escape in a form.
QString newApiKey()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString key;
    for (int i = 0; i < 24; ++i)
        key += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(36)]);
    return key;
}

} // namespace

void AstrometryApp::openWebDoor(const CommandLine &commandLine, const QString &privateFolder)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZANTOR"), QStringLiteral("Astrometry"));
    if (!commandLine.web && !settings.value(QStringLiteral("web.enabled"), false).toBool())
        return;
    WebSettings web;
    web.address = settings.value(QStringLiteral("web.address"), web.address).toString();
    web.port = quint16(settings.value(QStringLiteral("web.port"), web.port).toUInt());
    web.allowNetwork = settings.value(QStringLiteral("web.allowNetwork"), false).toBool();
    web.queueLimit = settings.value(QStringLiteral("web.queueLength"), qulonglong(web.queueLimit)).toULongLong();
    web.uploadLimit = settings.value(QStringLiteral("web.uploadLimitMB"), web.uploadLimit / (1024 * 1024)).toLongLong() * 1024 * 1024;
    web.timeLimit = std::chrono::seconds(settings.value(QStringLiteral("web.timeLimitSeconds"), qint64(web.timeLimit.count())).toLongLong());
    web.retention = std::chrono::seconds(settings.value(QStringLiteral("web.retentionHours"), 24).toLongLong() * 3600);
    web.diskLimit = settings.value(QStringLiteral("web.diskLimitMB"), web.diskLimit / (1024 * 1024)).toLongLong() * 1024 * 1024;
    web.solvers = std::max(0, settings.value(QStringLiteral("web.solvers"), 0).toInt());
    if (commandLine.web) {
        web.port = commandLine.web->port;
        if (!commandLine.web->address.isEmpty()) {
            // An address typed on the command line is asked for as explicitly as the setting.
            web.address = commandLine.web->address;
            web.allowNetwork = true;
        }
    }
    web.apiKey = settings.value(QStringLiteral("web.apiKey")).toString();
    if (web.apiKey.isEmpty()) {
        web.apiKey = newApiKey();
        settings.setValue(QStringLiteral("web.apiKey"), web.apiKey);
        m_logger->post(QStringLiteral("Made the web door's API key; it is web.apiKey in %1").arg(settings.fileName()),
                       MessageType::info, false);
    }
    settings.sync();
    // The key opens the door: the file that holds it is the user's alone.
    ::chmod(QFile::encodeName(settings.fileName()).constData(), 0600);

    SolverSetup solver;
    solver.libexecDir = AppInfo::libexecDir();
    solver.temporaryDirectory = privateFolder;
    const QString state = QFile::decodeName(QByteArray::fromStdString(GroupPaths::dataHome())) + QStringLiteral("/ZANTOR/Astrometry/web");
    m_webDoor = std::make_unique<WebDoor>(web, state, m_service->slot(), solver,
                                          [logger = m_logger.get()](const QString &text, MessageType type, bool speak) {
                                              logger->post(text, type, speak);
                                          });
    if (!m_webDoor->start())
        m_webDoor.reset();
}
