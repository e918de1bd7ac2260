#pragma once

#include <QString>

// The request channel's named pipes. Only a pipe of the user's own, private to them, is ever
// opened; a link, a file or another user's pipe at the path is refused, never followed or used.
namespace NamedPipe {

// Puts a fresh private pipe (0600) at path, in one rename: a pipe of ours already there is
// replaced, and whoever still holds the old one is cut off from every later exchange. Anything
// else at the path is left alone and refused. `notice` is set when the pipe replaced was open to
// other users. Returns false with the reason in `why`.
bool renew(const QString &path, QString *why, QString *notice = nullptr);

// renew() in two steps, so that the moment between a client's arrival and the new pipe is as
// short as one rename: makeSpare() makes the private pipe beforehand (returns its path, or an empty
// string with the reason in `why`), putInPlace() renames it over path after checking that only a
// pipe of ours is replaced. A spare that is not put in place must be unlinked.
QString makeSpare(const QString &path, QString *why);
bool putInPlace(const QString &spare, const QString &path, QString *why, QString *notice = nullptr);

// Removes the spares of path that a killed service left behind.
void removeSpares(const QString &path);

// Opens the pipe at path (blocking unless flags say O_NONBLOCK), without following links, and
// checks that what was opened is what was examined. A pipe that lets group or others in is made
// 0600 on the open descriptor, and `notice` says so. Returns the descriptor, or -1 with the
// reason in `why` and the open's errno in `error` (ENXIO: nobody at the other end yet).
int open(const QString &path, int flags, QString *why, QString *notice = nullptr, int *error = nullptr);

} // namespace NamedPipe
