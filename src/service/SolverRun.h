#pragma once

#include "Reporter.h"

#include <QString>
#include <QStringList>

#include <chrono>

// Where and how requests run: only the executables of libexecDir can be named.
struct SolverSetup {
    QString libexecDir;
    QString workingDirectory;
    QString temporaryDirectory;  // the solver's only environment variable, TMP
    std::chrono::milliseconds killGrace = std::chrono::seconds(5);
};

// One run of a requested executable: its merged output relayed line by line to the client the
// moment each line is complete, sorted into the log, and the outcome reported at the end.
class SolverRun
{
public:
    enum class Effect { none, set, clear };
    struct Classification {
        bool reported;
        QString text;
        MessageType type;
        Effect effect;
    };
    static Classification classify(const QString &line);
    // "Done in 4.3 seconds", "Done in 500 milliseconds".
    static QString completionText(double seconds);

    SolverRun(const SolverSetup &setup, Reporter report, int wakeFd = -1);

    // Blocks until the run is over and reported. A client that goes away (its response end closed)
    // or a readable wakeFd ends the run: SIGTERM to the solver's process group, then SIGKILL
    // after the grace period.
    void process(const QString &name, const QStringList &arguments, int responseFd);

private:
    const SolverSetup &m_setup;
    Reporter m_report;
    int m_wakeFd;
};
