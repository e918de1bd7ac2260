#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Where a solved field points, worked out from the solver's WCS file with the engine's own library
// (libastrometry), the way nova computes it.
struct Calibration {
    double ra = 0;          // degrees, of the image's centre pixel
    double dec = 0;
    double radius = 0;      // degrees, half the diagonal
    double pixscale = 0;    // arcseconds per pixel
    double orientation = 0; // degrees: up is this many degrees east of north
    double parity = 0;      // 1.0 or -1.0, the sign of the CD matrix's determinant
    double widthArcsec = 0;
    double heightArcsec = 0;

    // Reads the TAN part of the WCS in `wcsFile`. For pictures (JPEG, PNG, GIF) the solver's rows
    // run top to bottom, so "up" is flipped for the picture as shown, as nova does.
    static std::optional<Calibration> fromWcsFile(const QString &wcsFile, bool picture);

    // The calibration endpoint's eight values, and the job info's six (no width and height).
    QJsonObject toJson() const;
    QJsonObject toInfoJson() const;
};
