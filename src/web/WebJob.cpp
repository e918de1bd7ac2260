/*
 * Maps a job's state to nova's status words and converts the job to and from the JSON record kept
 * in its folder. Reading a record turns any job that was not finished into a failure, and a
 * success without a calibration into a failure too, so a reloaded job is always finished.
 */
#include "WebJob.h"

QString WebJob::statusText() const
{
    switch (state) {
    case State::queued: return QStringLiteral("processing");
    case State::solving: return QStringLiteral("solving");
    case State::success: return QStringLiteral("success");
    case State::failure: return QStringLiteral("failure");
    }
    // Reached only by a value outside the four states, which then reads as failure.
    return QStringLiteral("failure");
}

QJsonObject WebJob::toRecord() const
{
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("state"), statusText()},
                  {QStringLiteral("submitted"), submitted.toString(Qt::ISODateWithMs)},
                  {QStringLiteral("started"), started.toString(Qt::ISODateWithMs)},
                  {QStringLiteral("finished"), finished.toString(Qt::ISODateWithMs)},
                  {QStringLiteral("originalName"), originalName},
                  {QStringLiteral("hash"), fileHash},
                  {QStringLiteral("error"), error},
                  {QStringLiteral("peer"), peer},
                  {QStringLiteral("picture"), picture}};
    if (calibration) {
        QJsonObject c = calibration->toJson();
        o.insert(QStringLiteral("calibration"), c);
    }
    return o;
}

std::optional<WebJob> WebJob::fromRecord(const QJsonObject &r)
{
    WebJob job;
    // A missing, zero or negative id rejects the whole record.
    job.id = r.value(QStringLiteral("id")).toInteger();
    if (job.id <= 0)
        return std::nullopt;
    const QString state = r.value(QStringLiteral("state")).toString();
    // Only "success" is kept; every other word, queued and solving included, becomes failure.
    job.state = state == u"success" ? State::success : State::failure;
    job.submitted = QDateTime::fromString(r.value(QStringLiteral("submitted")).toString(), Qt::ISODateWithMs);
    job.started = QDateTime::fromString(r.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs);
    job.finished = QDateTime::fromString(r.value(QStringLiteral("finished")).toString(), Qt::ISODateWithMs);
    job.originalName = r.value(QStringLiteral("originalName")).toString();
    job.fileHash = r.value(QStringLiteral("hash")).toString();
    job.error = r.value(QStringLiteral("error")).toString();
    job.peer = r.value(QStringLiteral("peer")).toString();
    job.picture = r.value(QStringLiteral("picture")).toBool();
    if (state != u"success" && state != u"failure") {
        // Queued or solving when the service stopped: it will never end by itself.
        job.error = QStringLiteral("the service stopped before the job was solved");
        // A job that never finished takes its submission time as its end time.
        if (!job.finished.isValid())
            job.finished = job.submitted;
    }
    const QJsonObject c = r.value(QStringLiteral("calibration")).toObject();
    // A success is kept only with a calibration to serve; without one the job becomes a failure.
    if (job.state == State::success && !c.isEmpty()) {
        Calibration cal;
        cal.ra = c.value(QStringLiteral("ra")).toDouble();
        cal.dec = c.value(QStringLiteral("dec")).toDouble();
        cal.radius = c.value(QStringLiteral("radius")).toDouble();
        cal.pixscale = c.value(QStringLiteral("pixscale")).toDouble();
        cal.orientation = c.value(QStringLiteral("orientation")).toDouble();
        cal.parity = c.value(QStringLiteral("parity")).toDouble();
        cal.widthArcsec = c.value(QStringLiteral("width_arcsec")).toDouble();
        cal.heightArcsec = c.value(QStringLiteral("height_arcsec")).toDouble();
        job.calibration = cal;
    } else if (job.state == State::success) {
        job.state = State::failure;
    }
    return job;
}
