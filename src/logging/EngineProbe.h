#pragma once

#include <QString>

#include <chrono>
#include <optional>

// The start-up banner's pieces: the engine's first output line, the kernel version.
namespace EngineProbe {

// Runs `executable --version` and returns its first output line exactly as printed, or nothing
// when it cannot be started, prints nothing, prints bytes that are not UTF-8, or stays silent for
// longer than silenceLimit. Never leaves a zombie behind.
std::optional<QString> probe(const QString &executable,
                             std::chrono::milliseconds silenceLimit = std::chrono::seconds(5));

// "6.1.0-18-amd64" gives "6.1.0"; missing parts count as 0.
QString kernelVersion(const QString &release);
QString runningKernelVersion();

QString banner(const QString &version, const QString &build, const std::optional<QString> &engine,
               const QString &kernel);

} // namespace EngineProbe
