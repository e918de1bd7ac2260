#pragma once

#include "Calibration.h"
#include "JobOptions.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One job of the web door. The submission, its one image, the job and its calibration share the
// job's number, which is never 0 and never used twice, also across restarts: clients cache what
// they fetch by its address.
struct WebJob {
    enum class State { queued, solving, success, failure };

    qint64 id = 0;
    State state = State::queued;
    QDateTime submitted;
    QDateTime started;
    QDateTime finished;
    QString originalName;  // as the client named it (its last piece only), for show
    QString fileHash;      // SHA-1 of the bytes received
    QString error;         // why the job failed, when it did
    QString peer;          // where it came from
    bool picture = false;  // JPEG, PNG or GIF: its calibration's "up" is flipped
    bool sourceList = false;
    JobOptions options;
    std::optional<Calibration> calibration;

    // nova's status words: "processing" while queued, "solving", "success", "failure".
    QString statusText() const;
    bool isFinished() const { return state == State::success || state == State::failure; }

    // What is kept in the job's folder, to serve it again after a restart.
    QJsonObject toRecord() const;
    static std::optional<WebJob> fromRecord(const QJsonObject &record);
};
