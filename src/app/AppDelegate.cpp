/*
 * Works out the request and response pipe paths inside the group folder when constructed, and
 * unlinks both files when the program quits.
 */
#include "AppDelegate.h"

#include "core/AppInfo.h"
#include "core/Protocol.h"

#include <QFile>

#include <unistd.h>

AppDelegate::AppDelegate()
    : m_requestURL(AppInfo::inContainer(Protocol::requestPipeName))
    , m_responseURL(AppInfo::inContainer(Protocol::responsePipeName))
{
}

void AppDelegate::applicationWillTerminate() const
{
    ::unlink(QFile::encodeName(m_requestURL).constData());
    ::unlink(QFile::encodeName(m_responseURL).constData());
}
