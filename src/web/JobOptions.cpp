/*
 * Reads a web upload's solve options from JSON and turns them into solver command lines. fromJson
 * runs each known key through lenient converters and range checks, keeping only one error message
 * for the client; a key that is absent or null keeps its default. scaleBounds resolves the two
 * ways of giving a scale into one low/high pair. solveArguments passes that pair on with the
 * position hint, parity, tweak and other flags, ending with the input after "--". raceArguments
 * reuses solveArguments with a fixed arcsec-per-pixel band and splices extra flags in just before
 * that "--".
 */
#include "JobOptions.h"

#include <QJsonArray>

#include <cmath>

namespace {

// A number as nova's float() takes it: a JSON number or a string holding one. Never NaN or
// infinite: those would reach the solver's command line.
std::optional<double> number(const QJsonValue &value)
{
    double d = 0;
    bool ok = false;
    // Booleans count as 1 and 0, and strings are trimmed before parsing, so " 2.5 " reads as 2.5.
    // Arrays, objects and null give nothing.
    if (value.isDouble()) {
        d = value.toDouble();
        ok = true;
    } else if (value.isString()) {
        d = value.toString().trimmed().toDouble(&ok);
    } else if (value.isBool()) {
        d = value.toBool() ? 1 : 0;
        ok = true;
    }
    // A string spelling an infinity or NaN may parse, but the isfinite check still refuses it.
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<int> integer(const QJsonValue &value)
{
    const std::optional<double> d = number(value);
    // The bound keeps the truncation inside int's range. Truncation goes toward zero, so -2.7
    // gives -2.
    if (!d || std::abs(*d) > 1e9)
        return std::nullopt;
    return int(std::trunc(*d));  // int(2.7) is 2, as nova has it
}

std::optional<bool> boolean(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    // Any non-zero number is true, 0.5 included. Strings are matched after trimming and
    // lowercasing, so " Yes " is true.
    if (value.isDouble())
        return value.toDouble() != 0;
    if (value.isString()) {
        const QString s = value.toString().trimmed().toLower();
        if (s == u"true" || s == u"1" || s == u"y" || s == u"yes")
            return true;
        // An empty string counts as false. Any other string, such as "maybe", gives nothing and so
        // an error.
        if (s.isEmpty() || s == u"false" || s == u"0" || s == u"n" || s == u"no")
            return false;
    }
    return std::nullopt;
}

QString solverNumber(double d)
{
    // Seventeen significant digits in 'g' form carry the double through the command line without
    // loss; 0.1 prints as 0.10000000000000001.
    return QString::number(d, 'g', 17);
}

} // namespace

JobOptions::Parsed JobOptions::fromJson(const QJsonObject &json)
{
    JobOptions o;
    QString error;
    // Only the first problem is reported; later checks still run but leave the message alone.
    const auto bad = [&](const char *key, const char *what) {
        if (error.isEmpty())
            error = QStringLiteral("\"%1\" must be %2").arg(QLatin1String(key), QLatin1String(what));
    };
    const auto readNumber = [&](const char *key, std::optional<double> &into, double low, double high, const char *what) {
        const QJsonValue v = json.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return;
        // The value is stored even when out of range. The error raised then means no options are
        // returned, so such a value never reaches a solve.
        into = number(v);
        if (!into || *into < low || *into > high)
            bad(key, what);
    };

    if (const QJsonValue v = json.value(QLatin1String("scale_units")); !v.isUndefined() && !v.isNull()) {
        // A non-string scale_units reads as an empty string and fails the list check, as does any
        // unknown unit.
        o.scaleUnits = v.toString();
        static const QStringList units{QStringLiteral("degwidth"), QStringLiteral("arcminwidth"),
                                       QStringLiteral("arcsecperpix"), QStringLiteral("focalmm")};
        if (!units.contains(o.scaleUnits))
            bad("scale_units", "one of degwidth, arcminwidth, arcsecperpix, focalmm");
    }
    if (const QJsonValue v = json.value(QLatin1String("scale_type")); !v.isUndefined() && !v.isNull()) {
        o.scaleType = v.toString();
        if (o.scaleType != u"ul" && o.scaleType != u"ev")
            bad("scale_type", "\"ul\" or \"ev\"");
    }
    // Bounds are inclusive, so 0 is accepted as a scale; scaleBounds and solveArguments then
    // decide what a zero bound means.
    readNumber("scale_lower", o.scaleLower, 0, 1e9, "a positive number");
    readNumber("scale_upper", o.scaleUpper, 0, 1e9, "a positive number");
    readNumber("scale_est", o.scaleEst, 0, 1e9, "a positive number");
    readNumber("scale_err", o.scaleErr, 0, 100, "a percentage (0 to 100)");
    readNumber("center_ra", o.centerRa, -360, 360, "a right ascension in degrees");
    readNumber("center_dec", o.centerDec, -90, 90, "a declination in degrees");
    readNumber("radius", o.radius, 0, 180, "a radius in degrees");
    readNumber("positional_error", o.positionalError, 0, 1e6, "a positive number of pixels");
    // With "ev" the band is derived from scale_est alone, so lower and upper bounds given without
    // an estimate would have no effect. They are refused instead.
    if (o.scaleType == u"ev" && (o.scaleLower || o.scaleUpper) && !o.scaleEst)
        bad("scale_est", "given with scale_type \"ev\"");

    const auto readInt = [&](const char *key, int &into, int low, int high, const char *what) {
        const QJsonValue v = json.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return;
        const std::optional<int> i = integer(v);
        if (!i || *i < low || *i > high)
            bad(key, what);
        else
            into = *i;
    };
    readInt("parity", o.parity, 0, 2, "0, 1 or 2");
    // A parsed value outside the range is an error and leaves the default in place.
    readInt("downsample_factor", o.downsample, 0, 64, "a whole number from 1 to 64");
    readInt("tweak_order", o.tweakOrder, 0, 10, "a whole number from 0 to 10");
    for (auto [key, into] : {std::pair{"image_width", &o.imageWidth}, std::pair{"image_height", &o.imageHeight}}) {
        const QJsonValue v = json.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            continue;
        const std::optional<int> i = integer(v);
        // A negative or oversized size is an error. Zero is accepted and simply leaves the size
        // unset.
        if (!i || *i < 0 || *i > 1000000)
            bad(key, "a whole number of pixels");
        else if (*i > 0)
            *into = *i;  // 0 is nova's "not given"
    }
    for (auto [key, into] : {std::pair{"crpix_center", &o.crpixCenter}, std::pair{"invert", &o.invert}}) {
        const QJsonValue v = json.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            continue;
        // Booleans, numbers and the listed yes/no strings are accepted; anything else is an error.
        const std::optional<bool> b = boolean(v);
        if (!b)
            bad(key, "true or false");
        else
            *into = *b;
    }

    const QJsonValue xs = json.value(QLatin1String("x")), ys = json.value(QLatin1String("y"));
    // Giving either list makes both required: a missing one is not an array and gets the parse
    // error.
    if (!xs.isUndefined() || !ys.isUndefined()) {
        if (!xs.isArray() || !ys.isArray()) {
            // These messages overwrite any earlier one instead of going through bad, so a
            // source-list problem is the one the client sees.
            error = QStringLiteral("Failed to parse JSON \"x\" and \"y\" values -- should be lists of floats");
        } else if (xs.toArray().size() != ys.toArray().size()) {
            error = QStringLiteral("\"x\" and \"y\" lists must be the same length");
        } else {
            // The loop stops at the first entry that is not a number. x and y are appended only in
            // pairs, so they always stay the same length.
            for (qsizetype i = 0; i < xs.toArray().size() && error.isEmpty(); ++i) {
                const std::optional<double> x = number(xs.toArray().at(i)), y = number(ys.toArray().at(i));
                if (!x || !y)
                    error = QStringLiteral("Failed to parse JSON \"x\" and \"y\" values -- should be lists of floats");
                else {
                    o.x.append(*x);
                    o.y.append(*y);
                }
            }
        }
    }
    // Any error discards everything parsed, so a caller gets either complete options or a message,
    // never both.
    if (!error.isEmpty())
        return {std::nullopt, error};
    return {o, {}};
}

std::optional<std::pair<double, double>> JobOptions::scaleBounds() const
{
    if (scaleType == u"ev") {
        if (!scaleEst)
            return std::nullopt;
        const double err = scaleErr.value_or(0);
        // err is a percentage: scale_est 2 with scale_err 10 gives the band 1.8 to 2.2. Without
        // scale_err the band collapses to the estimate itself.
        return std::pair{*scaleEst * (1.0 - err / 100.0), *scaleEst * (1.0 + err / 100.0)};
    }
    // With only an upper bound of 5 the result is 0.1 to 5; with only a lower bound of 2 it is 2
    // to 180.
    if (!scaleLower && !scaleUpper)
        return std::nullopt;
    // One bound alone: nova fills the other from its defaults, in the client's units.
    return std::pair{scaleLower.value_or(0.1), scaleUpper.value_or(180.0)};
}

QStringList JobOptions::solveArguments(const QString &input, bool sourceList, const QString &folder, int cpuSeconds) const
{
    // in() makes a path inside the job folder for each output name.
    const auto in = [&](const char *name) { return folder + u'/' + QLatin1String(name); };
    // Every output under the name it is served by; nothing else of the solver's is kept.
    QStringList a{QStringLiteral("--overwrite"), QStringLiteral("--no-plots"),
                  QStringLiteral("--dir"), folder, QStringLiteral("--out"), QStringLiteral("job"),
                  QStringLiteral("--wcs"), in("wcs.fits"), QStringLiteral("--new-fits"), in("new.fits"),
                  QStringLiteral("--rdls"), in("rdls.fits"), QStringLiteral("--corr"), in("corr.fits"),
                  QStringLiteral("--axy"), in("job.axy")};
    // A lower bound of 0 or below is left out. The upper bound is passed whenever any bound
    // exists.
    if (const auto bounds = scaleBounds()) {
        a << QStringLiteral("--scale-units") << scaleUnits;
        if (bounds->first > 0)
            a << QStringLiteral("--scale-low") << solverNumber(bounds->first);
        a << QStringLiteral("--scale-high") << solverNumber(bounds->second);
    }
    // A position hint means nothing to the solver without its radius.
    if (centerRa && centerDec && radius) {
        // The hint needs all three values present; a given 0 counts. Adding 360 before fmod maps
        // the accepted -360 to 360 range into [0, 360): -30 becomes 330 and 360 becomes 0.
        const double ra = std::fmod(*centerRa + 360.0, 360.0);
        a << QStringLiteral("--ra") << solverNumber(ra) << QStringLiteral("--dec") << solverNumber(*centerDec)
          << QStringLiteral("--radius") << solverNumber(*radius);
    }
    // Parity 2, both, adds no flag.
    if (parity == 0)
        a << QStringLiteral("--parity") << QStringLiteral("pos");
    else if (parity == 1)
        a << QStringLiteral("--parity") << QStringLiteral("neg");
    // A factor of 0 or 1 adds no downsample flag; only a factor above 1 is passed.
    if (downsample > 1)
        a << QStringLiteral("--downsample") << QString::number(downsample);
    // Tweak order 0 turns tweaking off instead of passing an order of 0.
    if (tweakOrder == 0)
        a << QStringLiteral("--no-tweak");
    else
        a << QStringLiteral("--tweak-order") << QString::number(tweakOrder);
    if (crpixCenter)
        a << QStringLiteral("--crpix-center");
    if (invert)
        a << QStringLiteral("--invert");
    // This tests presence, not value, so a positional error of 0 that was given is still passed.
    if (positionalError)
        a << QStringLiteral("--pixel-error") << solverNumber(*positionalError);
    // The size of the field a source list was taken from; an image has its own.
    if (sourceList && imageWidth)
        a << QStringLiteral("--width") << QString::number(*imageWidth);
    if (sourceList && imageHeight)
        a << QStringLiteral("--height") << QString::number(*imageHeight);
    // A limit of 0 or less adds no CPU limit flag.
    if (cpuSeconds > 0)
        a << QStringLiteral("--cpulimit") << QString::number(cpuSeconds);
    // After "--": a file name can never be read as an option.
    a << QStringLiteral("--") << input;
    return a;
}

QStringList JobOptions::raceArguments(const QString &axy, const QString &folder, std::pair<double, double> band, int cpuSeconds,
                                      const QString &verify) const
{
    // A copy is changed, so the job's own options stay untouched. The band replaces whatever scale
    // the client gave.
    JobOptions banded = *this;
    banded.scaleUnits = QStringLiteral("arcsecperpix");
    banded.scaleType = QStringLiteral("ul");
    banded.scaleLower = band.first;
    banded.scaleUpper = band.second;
    // The axy is passed as a source list, so the client's image_width and image_height become
    // --width and --height.
    QStringList a = banded.solveArguments(axy, true, folder, cpuSeconds);
    // A source list has no image to write a new FITS file from: the race writes it from the winner's WCS.
    a[a.indexOf(QStringLiteral("--new-fits")) + 1] = QStringLiteral("none");
    QStringList more{QStringLiteral("--no-remove-lines"), QStringLiteral("--uniformize"), QStringLiteral("0"),
                     QStringLiteral("--index-xyls"), QStringLiteral("none")};
    if (!verify.isEmpty())
        more << QStringLiteral("--verify") << verify;
    // Each flag is inserted at the last "--" position plus i. Because "--" shifts right with each
    // insert, the flags land in order just before it and the input stays last.
    for (qsizetype i = 0, at = a.lastIndexOf(QStringLiteral("--")); i < more.size(); ++i)
        a.insert(at + i, more[i]);
    return a;
}
