#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Sends one request through the service's named pipes and prints the answer as it arrives.
class SolveClient
{
public:
    // Exit statuses, after sysexits(3) and timeout(1).
    enum Status {
        ok = 0,
        usage = 64,
        notRunning = 69,
        brokenOff = 74,
        busy = 75,
        interrupted = 130,
        timedOut = 124,
    };

    struct Request {
        QString executable = QStringLiteral("solve-field");
        QStringList arguments;
        std::optional<double> timeoutSeconds;
        bool wait = true;
    };

    SolveClient(QString requestPath, QString responsePath, QString lockPath);

    // Runs the whole exchange; answer lines go to standard output, diagnostics to standard error.
    int run(const Request &request);

    // Whether a live service holds the instance lock.
    bool serviceRunning() const;

private:
    const QString m_requestPath;
    const QString m_responsePath;
    const QString m_lockPath;
};
