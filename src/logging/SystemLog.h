#pragma once

#include <QString>

#include <chrono>

// The process's copy of what it reports, in the system log (ident "zantor-astrometry") and on
// standard error, written by the "diagnostics" thread (see Diagnostics): whoever reports never
// waits for either.
namespace SystemLog {

// Any thread; never blocks.
void write(const QString &text);

// Qt's own messages (qWarning() and the like) take the same way from now on.
void routeQtMessages();

// Writes out what is waiting, for at most `bound`, and ends the thread. Later lines are still
// tried, once each and without waiting. Also done at exit.
void shutDown(std::chrono::milliseconds bound = std::chrono::milliseconds(500));

} // namespace SystemLog
