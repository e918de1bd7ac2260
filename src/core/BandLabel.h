#pragma once

#include <QString>

#include <utility>

// A web job's racing solvers each search one band of the scale range, and every line one of them
// prints is logged behind its band: "[0.8–5.3°] Field center: ...". The log's readers take the
// band off again with split().
namespace BandLabel {

// What goes in front of a solver's line; nothing for a solver that races no one.
inline QString prefix(const QString &band)
{
    return band.isEmpty() ? QString() : u'[' + band + QStringLiteral("] ");
}

// A logged line's band (empty when it has none) and the solver's own text after it.
inline std::pair<QString, QString> split(const QString &line)
{
    if (line.startsWith(u'[')) {
        if (const qsizetype close = line.indexOf(QLatin1String("] ")); close > 0)
            return {line.mid(1, close - 1), line.mid(close + 2)};
    }
    return {QString(), line};
}

} // namespace BandLabel
