#pragma once

#include <QString>

#include <sys/types.h>

// Notes the process group of the run in progress in a small file, so that the next start of the
// service can end a run that a service killed outright (SIGKILL, a crash) had to leave behind:
// the solver itself dies with the service, but the programs it started do not.
class RunRecord
{
public:
    // Writes the record; an empty path records nothing.
    RunRecord(QString path, pid_t group);
    ~RunRecord();  // the run is over: the record goes
    RunRecord(const RunRecord &) = delete;
    RunRecord &operator=(const RunRecord &) = delete;

    // At start-up: ends every process of a recorded group that is still there and still ours
    // (same boot, our user, started no earlier than the group), then removes the record.
    // Returns how many processes were ended.
    static int endLeftover(const QString &path);

private:
    QString m_path;
};
