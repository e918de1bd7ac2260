#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A source list given as numbers, written as the FITS table the solver reads, with the engine's
// own library.
namespace SourceList {
// Returns the SHA-1 (hex) of the file written, or nothing when it cannot be written.
std::optional<QByteArray> write(const QString &path, const QList<double> &x, const QList<double> &y);
}
