#include "SolveClient.h"

#include "core/AppInfo.h"
#include "core/Protocol.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

static const char usageText[] =
    "Usage: zantor-solve [--exec NAME] [--timeout SECONDS] [--no-wait] [--] ARG...\n"
    "\n"
    "Sends a request to the running ZANTOR Astrometry service and prints every line of\n"
    "the answer as it arrives. Without --exec, runs the bundle's solve-field with ARG...\n"
    "\n"
    "  --exec NAME        run the bundle's executable NAME instead of solve-field\n"
    "  --timeout SECONDS  give up (and cancel the run) after SECONDS\n"
    "  --no-wait          fail at once when another request is being served\n"
    "  --help             show this help\n"
    "\n"
    "Exit status: 0 answer complete, 64 usage error, 69 service not running,\n"
    "74 answer broke off, 75 service busy, 124 timed out, 130 interrupted.\n"
    "Ctrl-C or the time-out closes the pipes, which makes the service end the run.\n";

int main(int argc, char **argv)
{
    SolveClient::Request request;
    int i = 1;
    for (; i < argc; ++i) {
        const char *a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(a, "--")) {
            ++i;
            break;
        } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(usageText, stdout);
            return 0;
        } else if (!std::strcmp(a, "--exec") && hasValue) {
            request.executable = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(a, "--timeout") && hasValue) {
            bool ok = false;
            const double seconds = QString::fromLocal8Bit(argv[++i]).toDouble(&ok);
            if (!ok || seconds <= 0) {
                std::fprintf(stderr, "zantor-solve: --timeout needs a positive number of seconds\n");
                return SolveClient::usage;
            }
            request.timeoutSeconds = seconds;
        } else if (!std::strcmp(a, "--no-wait")) {
            request.wait = false;
        } else if (!std::strncmp(a, "--", 2) && (!std::strcmp(a, "--exec") || !std::strcmp(a, "--timeout"))) {
            std::fprintf(stderr, "zantor-solve: %s needs a value\n%s", a, usageText);
            return SolveClient::usage;
        } else {
            break;
        }
    }
    for (; i < argc; ++i)
        request.arguments.append(QString::fromLocal8Bit(argv[i]));

    SolveClient client(AppInfo::inContainer(Protocol::requestPipeName), AppInfo::inContainer(Protocol::responsePipeName),
                       AppInfo::inContainer(Protocol::instanceLockName));
    return client.run(request);
}
