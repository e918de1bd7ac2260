/*
 * Parses the command line and prints the usage text on help or the error on a wrong command line;
 * otherwise it runs the one request through a client tied to the group folder's files.
 */
#include "CommandLine.h"
#include "SolveClient.h"
#include "core/GroupPaths.h"

#include <cstdio>

int main(int argc, char **argv)
{
    const CommandLine command(argc, argv);
    switch (command.action()) {
    case CommandLine::Action::help:
        std::fputs(CommandLine::usageText, stdout);
        return SolveClient::ok;
    case CommandLine::Action::wrong:
        std::fputs(command.error().c_str(), stderr);
        return SolveClient::usage;
    case CommandLine::Action::run:
        break;
    }
    SolveClient client(SolveClient::Paths::inFolder(GroupPaths::container()));
    return client.run(command.request());
}
