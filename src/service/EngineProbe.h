#pragma once

#include <QString>

#include <chrono>
#include <optional>

// Asks the engine for its version, for the log's start-up banner.
namespace EngineProbe {

// Runs `executable --version` and returns its first output line exactly as printed, or nothing
// when it cannot be started, prints nothing, prints bytes that are not UTF-8, or stays silent for
// longer than silenceLimit. Never leaves a zombie behind.
std::optional<QString> probe(const QString &executable,
                             std::chrono::milliseconds silenceLimit = std::chrono::seconds(5));

} // namespace EngineProbe
