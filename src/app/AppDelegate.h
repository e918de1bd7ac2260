#pragma once

#include <QString>

// Knows where the two named pipes live and removes them when the program quits.
class AppDelegate
{
public:
    AppDelegate();  // resolves the group folder: a missing one is a fatal stop

    const QString &requestURL() const { return m_requestURL; }
    const QString &responseURL() const { return m_responseURL; }

    // Unlinks both pipes; a pipe that is already gone is no error.
    void applicationWillTerminate() const;

private:
    QString m_requestURL;
    QString m_responseURL;
};
