#include "GroupPaths.h"

#include "Protocol.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace GroupPaths {

static std::string homeFolder()
{
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    // No HOME (a bare service manager environment): the password database still knows.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string dataHome()
{
    // The base directory specification says a relative value is invalid and must be ignored.
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return xdg;
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string container()
{
    const std::string data = dataHome();
    if (data.empty())
        return {};
    return data + '/' + Protocol::groupIdentifier + '/' + Protocol::groupSubfolder;
}

std::string inContainer(const char *name)
{
    const std::string folder = container();
    return folder.empty() ? std::string() : folder + '/' + name;
}

} // namespace GroupPaths
