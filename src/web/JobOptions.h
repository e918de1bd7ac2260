#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a web client asks of a solve, read from the fields of an upload as nova reads them:
// numbers may come as strings, unknown keys (the sharing fields and the like) are ignored, and
// a field that is absent takes nova's default. Zero is a value like any other (nova drops it).
struct JobOptions {
    QString scaleUnits = QStringLiteral("degwidth");
    QString scaleType = QStringLiteral("ul");
    std::optional<double> scaleLower, scaleUpper, scaleEst, scaleErr;
    std::optional<double> centerRa, centerDec, radius;
    int parity = 2;  // 0 positive, 1 negative, 2 both
    int downsample = 2;
    int tweakOrder = 2;
    bool crpixCenter = false;
    bool invert = false;
    std::optional<double> positionalError;
    std::optional<int> imageWidth, imageHeight;
    // A source list given as numbers instead of a file.
    QList<double> x, y;

    // The options, or the error message for the client.
    struct Parsed;
    static Parsed fromJson(const QJsonObject &json);

    bool hasSourceList() const { return !x.isEmpty(); }
    // The scale bounds to pass, if the client gave any.
    std::optional<std::pair<double, double>> scaleBounds() const;

    // The solver's arguments for this job: `input` is the image or source list (`sourceList`),
    // every output goes into `folder` under the names the web door serves, and `cpuSeconds`
    // bounds the solve.
    QStringList solveArguments(const QString &input, bool sourceList, const QString &folder, int cpuSeconds) const;

    // The arguments of one of several solvers racing over the sources the job's own extraction
    // wrote (`axy`): the job's options, but the scale band [low, high] in arcseconds per pixel, the
    // sources taken exactly as they are (no lines removed, not uniformized again), and only the
    // files the race needs, in `folder`. `verify`: the image whose own WCS is to be checked first,
    // or empty.
    QStringList raceArguments(const QString &axy, const QString &folder, std::pair<double, double> band, int cpuSeconds,
                              const QString &verify) const;
};

struct JobOptions::Parsed {
    std::optional<JobOptions> options;
    QString error;
};
