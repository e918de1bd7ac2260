#pragma once

#include <string>

// Where the group's shared folder and the things in it are, worked out the same way by the
// service and by the client. Plain C++: the client does not load Qt.
namespace GroupPaths {

// $XDG_DATA_HOME when it is an absolute path, otherwise $HOME/.local/share (the home folder from
// the password database when HOME is unset). Empty when no home folder can be found.
std::string dataHome();

// The group folder: dataHome()/Q7RT3KZ1VN.ZANTOR/Data/Library/Application Support/Astrometry.
// Empty when dataHome() is.
std::string container();

// A file of the group folder, e.g. inContainer(Protocol::requestPipeName).
std::string inContainer(const char *name);

} // namespace GroupPaths
