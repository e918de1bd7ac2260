#pragma once

#include <QChar>
#include <optional>

// The kind of a log entry. The letter is what the log file stores at the start of each line.
enum class MessageType : char { error = 'E', info = 'I', verbose = 'V' };

constexpr char rawValue(MessageType type) { return static_cast<char>(type); }

constexpr std::optional<MessageType> messageTypeFromRaw(QChar raw)
{
    switch (raw.unicode()) {
    case 'E': return MessageType::error;
    case 'I': return MessageType::info;
    case 'V': return MessageType::verbose;
    default: return std::nullopt;
    }
}
