/*
 * Passes argc and argv to AstrometryApp::exec and exits with whatever it returns.
 */
#include "AstrometryApp.h"

int main(int argc, char **argv)
{
    return AstrometryApp::exec(argc, argv);
}
