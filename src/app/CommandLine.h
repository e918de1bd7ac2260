#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The program's command line: --help, --version, and --web [ADDRESS:]PORT, which opens the web
// door for this run.
struct CommandLine {
    struct Web {
        QString address;  // empty: the setting's
        quint16 port = 0;  // 0: any free port
    };
    std::optional<Web> web;
    bool headless = false;

    // Parses the arguments; prints help or the version and returns an exit status when the
    // program should end at once (0 after --help or --version, 64 for a usage error).
    static std::optional<int> parse(const QStringList &arguments, CommandLine &into);
    // "8081", "0.0.0.0:8081", "[::1]:8081".
    static std::optional<Web> parseWeb(const QString &value);
};
