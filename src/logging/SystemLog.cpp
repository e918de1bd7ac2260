#include "SystemLog.h"

#include "Diagnostics.h"

#include <QtGlobal>

#include <cstdlib>
#include <syslog.h>

namespace SystemLog {

namespace {

// Made at first use and never destroyed: Qt reports through it until the very end of the
// process, after static destructors have begun.
Diagnostics &diagnostics()
{
    static Diagnostics *const instance = [] {
        auto *d = new Diagnostics(Diagnostics::Options{});
        // A program that never calls shutDown() still gets its last lines out, within the bound.
        std::atexit([] { SystemLog::shutDown(); });
        return d;
    }();
    return *instance;
}

int priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return LOG_DEBUG;
    case QtInfoMsg: return LOG_INFO;
    case QtWarningMsg: return LOG_WARNING;
    case QtCriticalMsg: return LOG_ERR;
    case QtFatalMsg: break;
    }
    return LOG_CRIT;
}

void qtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    diagnostics().write(qFormatLogMessage(type, context, message).toUtf8(), priorityOf(type));
    // Qt aborts once this returns: the line must be out first.
    if (type == QtFatalMsg)
        diagnostics().shutDown();
}

} // namespace

void write(const QString &text)
{
    diagnostics().write(text.toUtf8(), LOG_INFO);
}

void routeQtMessages()
{
    diagnostics();  // before the handler can be called
    qInstallMessageHandler(qtMessage);
}

void shutDown(std::chrono::milliseconds bound)
{
    diagnostics().shutDown(bound);
}

} // namespace SystemLog
