#pragma once

#include <QString>

namespace SystemLog {
// syslog(3) under the ident "zantor-astrometry", and the same text as one line on standard error.
// The text is always an argument, never the format.
void write(const QString &text);
}
