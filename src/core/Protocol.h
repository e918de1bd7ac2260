#pragma once

// What the service and its clients agree on. Plain C++ with no Qt, so that the client, which
// starts once per request, stays small and quick to load.
namespace Protocol {

// Closes a request and an answer, each on a line of its own.
inline constexpr char endMarker[] = "<<<EOF>>>";

// Lines the service adds to an answer start with this, so clients can tell them from the
// solver's own lines.
inline constexpr char messagePrefix[] = "message: ";
inline constexpr char busyReply[] = "message: Solver is busy";
// Followed by a short reason, e.g. "message: Failed: solve-field ended by signal 11". Sent only
// when the run did not end with exit status 0.
inline constexpr char failurePrefix[] = "message: Failed: ";

// The longest request line the service reads; a longer one drops the request. Far above anything a
// solver is given (Linux caps one argument at 128 KiB). The service's own lines in an answer stay
// below twice this: a failure names at most one request line.
inline constexpr long maxRequestLineBytes = 128 * 1024;

// The executable a client gets when it names none.
inline constexpr char defaultExecutable[] = "solve-field";

// The group's shared folder: the data home, then these two pieces.
inline constexpr char groupIdentifier[] = "Q7RT3KZ1VN.ZANTOR";
inline constexpr char groupSubfolder[] = "Data/Library/Application Support/Astrometry";

// In the group folder. The locks are named so that nobody takes them for pipes.
inline constexpr char requestPipeName[] = "request";
inline constexpr char responsePipeName[] = "response";
inline constexpr char instanceLockName[] = "Astrometry.lock";
inline constexpr char clientsLockName[] = "Astrometry.clients.lock";

// The service's executable; also how a client recognises the holder of the instance lock.
inline constexpr char serviceExecutable[] = "zantor-astrometry";

} // namespace Protocol
