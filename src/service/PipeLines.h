#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Line I/O on pipes: UTF-8 text, each line ended by one line feed (a carriage return before it
// belongs to the line). These calls block; they never run on the UI thread.
namespace PipeLines {

// Reads one line, one byte per read(), so nothing after the line feed is taken from the pipe:
// bytes after a request belong to the next client. Gives nothing at the end of the stream or
// when a read fails; a last line without a line feed still counts. On a non-blocking descriptor
// it waits for each byte, and a readable wakeFd (>= 0) then counts as the end of the stream, so a
// waiting reader can be stopped.
std::optional<QByteArray> readRawLine(int fd, int wakeFd = -1);

// As readRawLine, decoded: bytes that are not valid UTF-8 give nothing (their line is consumed).
std::optional<QString> readLine(int fd, int wakeFd = -1);

// Decodes strictly; nothing when the bytes are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray &bytes);

// Writes the bytes and a line feed and returns whether all of it was taken. A reader that went
// away makes this return false (SIGPIPE is ignored process-wide), never ends the process.
// Works on non-blocking descriptors too, waiting for room; a readable wakeFd gives up.
bool writeLine(int fd, const QByteArray &line, int wakeFd = -1);
bool writeLine(int fd, const QString &line, int wakeFd = -1);

// Writes all the bytes, as writeLine does, without adding anything.
bool writeAll(int fd, const char *data, qsizetype size, int wakeFd = -1);

// Waits until fd has `events` or wakeFd (>= 0) is readable. False on the wake or an error.
bool waitFor(int fd, short events, int wakeFd);

} // namespace PipeLines
