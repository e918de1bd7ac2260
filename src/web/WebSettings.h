#pragma once

#include <QString>

#include <chrono>
#include <cstddef>

// How the web door is set up: where it listens, the key that opens it, and the bounds that keep
// it from being overrun.
struct WebSettings {
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 8080;  // 0: any free port (tests)
    QString apiKey;
    // Anything but the loopback address must be asked for: the door is then open to the network.
    bool allowNetwork = false;
    qint64 uploadLimit = 256LL * 1024 * 1024;           // bigger uploads get 413
    std::chrono::seconds uploadTime {300};              // a slower upload is cut off
    std::size_t queueLimit = 10;                        // waiting jobs; more get 503
    std::chrono::seconds timeLimit {300};               // a solve's CPU and wall-clock time
    std::chrono::seconds retention {24 * 3600};         // finished jobs are kept this long
    qint64 diskLimit = 2LL * 1024 * 1024 * 1024;        // and at most this much of them
    int solvers = 0;                                    // solvers a job may race; 0: one per core

    bool isLoopback() const;
};
