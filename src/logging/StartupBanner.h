#pragma once

#include <QString>

#include <optional>

// The line that opens every log: the program's version and build, the engine's version and the
// kernel's.
namespace StartupBanner {

// "6.1.0-18-amd64" gives "6.1.0"; missing parts count as 0.
QString kernelVersion(const QString &release);
QString runningKernelVersion();

// engine: the engine's first output line, or nothing when it could not be asked.
QString banner(const QString &version, const QString &build, const std::optional<QString> &engine,
               const QString &kernel);

} // namespace StartupBanner
