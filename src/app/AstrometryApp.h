#pragma once

// The program: one instance per user, one window, the log keeper, and an orderly quit on the
// window's close or on SIGTERM, SIGINT and SIGHUP.
namespace AstrometryApp {
int exec(int argc, char **argv);
}
