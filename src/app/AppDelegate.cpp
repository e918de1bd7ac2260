#include "AppDelegate.h"

#include "AppInfo.h"

#include <QFile>

#include <unistd.h>

AppDelegate::AppDelegate()
    : m_requestURL(AppInfo::containerPath() + QStringLiteral("/request"))
    , m_responseURL(AppInfo::containerPath() + QStringLiteral("/response"))
{
}

void AppDelegate::applicationWillTerminate() const
{
    ::unlink(QFile::encodeName(m_requestURL).constData());
    ::unlink(QFile::encodeName(m_responseURL).constData());
}
