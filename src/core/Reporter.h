#pragma once

#include "MessageType.h"

#include <QString>

#include <functional>

// How the service reports: to the log keeper in the program, to a recorder in tests.
using Reporter = std::function<void(const QString &text, MessageType type, bool speak)>;
