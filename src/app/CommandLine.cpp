/*
 * Parses the service's command line with QCommandLineParser. A null return lets the program go on
 * with `into` filled in. Help and version print and return 0. Usage errors go to standard error
 * and return 64. --web's value passes through parseWeb, which splits an optional address from the
 * port at the last colon and checks each part.
 */
#include "CommandLine.h"

#include "core/AppInfo.h"

#include <QCommandLineParser>
#include <QHostAddress>

#include <cstdio>

std::optional<CommandLine::Web> CommandLine::parseWeb(const QString &value)
{
    QString address;
    QString port = value.trimmed();
    // The last colon, so a bracketed IPv6 address keeps its own colons; an unbracketed "::1"
    // splits into ":" and "1" and then fails the address check.
    const qsizetype colon = port.lastIndexOf(u':');
    if (colon >= 0) {
        address = port.left(colon);
        port = port.mid(colon + 1);
        // Brackets are removed only as a pair: "[::1]:8081" gives address ::1 and port 8081.
        if (address.startsWith(u'[') && address.endsWith(u']'))
            address = address.mid(1, address.size() - 2);
        // Only localhost is accepted as a name; anything else must be a literal IPv4 or IPv6
        // address, and an empty address such as ":8081" is refused.
        if (address != u"localhost" && QHostAddress(address).isNull())
            return std::nullopt;
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number > 65535)
        return std::nullopt;
    return Web{address, quint16(number)};
}

std::optional<int> CommandLine::parse(const QStringList &arguments, CommandLine &into)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Makes the Astrometry.net plate solver a local service for the applications of your ZANTOR "
                       "group, through the named pipes of the group folder and, when enabled, nova.astrometry.net's "
                       "web API."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption web(QStringLiteral("web"),
                                 QStringLiteral("Open the web door for this run, on PORT of ADDRESS (default: the "
                                                "web.address setting, 127.0.0.1). Port 0 takes any free port; the "
                                                "log says which."),
                                 QStringLiteral("[ADDRESS:]PORT"));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run the service without a window; no display is needed."));
    parser.addOption(web);
    parser.addOption(headless);
    // An unknown option or a --web without its value ends here with the usage status.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "zantor-astrometry: %s\nTry 'zantor-astrometry --help'.\n", qPrintable(parser.errorText()));
        return 64;
    }
    // Checked before positional arguments and --web, so --help with a stray argument still prints
    // help and returns 0.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("zantor-astrometry %s\n", qPrintable(AppInfo::appVersion()));
        return 0;
    }
    // Positional arguments are never accepted; only the first one is named in the message.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "zantor-astrometry: unexpected argument '%s'\nTry 'zantor-astrometry --help'.\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 64;
    }
    if (parser.isSet(web)) {
        into.web = parseWeb(parser.value(web));
        if (!into.web) {
            std::fprintf(stderr, "zantor-astrometry: --web needs [ADDRESS:]PORT, not '%s'\n", qPrintable(parser.value(web)));
            return 64;
        }
    }
    into.headless = parser.isSet(headless);
    return std::nullopt;
}
