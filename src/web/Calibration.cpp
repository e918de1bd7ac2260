/*
 * Turns the solver's WCS header into the values a web client is told about a solved field, using
 * libastrometry's TAN routines. toJson builds on toInfoJson and adds the field's width and height.
 */
#include "Calibration.h"

#include <QFile>

#include <cmath>

extern "C" {
#include <astrometry/sip-utils.h>
#include <astrometry/sip.h>
#include <astrometry/sip_qfits.h>
}

std::optional<Calibration> Calibration::fromWcsFile(const QString &wcsFile, bool picture)
{
    tan_t tan {};
    // A header with no image size is refused, because the radius and the field's width and height
    // are all derived from imagew and imageh.
    if (!tan_read_header_file(QFile::encodeName(wcsFile).constData(), &tan) || tan.imagew <= 0 || tan.imageh <= 0)
        return std::nullopt;
    Calibration c;
    tan_get_radec_center(&tan, &c.ra, &c.dec);
    c.pixscale = tan_pixel_scale(&tan);
    // This is half the diagonal in degrees. For example, 1.5 arcsec per pixel on a 4000 by 3000
    // image gives 1.5 × 5000 / 2 / 3600 ≈ 1.04.
    c.radius = c.pixscale * std::hypot(tan.imagew, tan.imageh) / 2.0 / 3600.0;
    c.parity = tan_det_cd(&tan) >= 0 ? 1.0 : -1.0;
    c.orientation = tan_get_orientation(&tan);
    if (picture)
        c.orientation = std::fmod((180.0 - c.orientation) + 360.0, 360.0);
    c.widthArcsec = c.pixscale * tan.imagew;
    c.heightArcsec = c.pixscale * tan.imageh;
    return c;
}

QJsonObject Calibration::toJson() const
{
    QJsonObject o = toInfoJson();
    o.insert(QStringLiteral("width_arcsec"), widthArcsec);
    o.insert(QStringLiteral("height_arcsec"), heightArcsec);
    return o;
}

QJsonObject Calibration::toInfoJson() const
{
    return {{QStringLiteral("ra"), ra},           {QStringLiteral("dec"), dec},
            {QStringLiteral("radius"), radius},   {QStringLiteral("pixscale"), pixscale},
            {QStringLiteral("orientation"), orientation}, {QStringLiteral("parity"), parity}};
}
