#include "WebSettings.h"

#include <QHostAddress>

bool WebSettings::isLoopback() const
{
    const QString a = address.trimmed();
    return a == u"localhost" || QHostAddress(a).isLoopback();
}
