#include "SolveFieldArguments.h"

#include <array>
#include <sys/stat.h>

namespace {

using Value = SolveFieldArguments::Value;
using Option = SolveFieldArguments::Option;

// From `solve-field --help` (0.93), with the short names its option table gives the options
// whose help shows none. Not paths: --out is a base name that solve-field puts inside the output
// folder itself, and --source-extractor-path is a command line.
constexpr std::array<Option, 92> optionTable{{
    {'h', "help", Value::none},
    {'\0', "version", Value::none},
    {'v', "verbose", Value::none},
    {'D', "dir", Value::path},
    {'o', "out", Value::text},
    {'b', "backend-config", Value::path},
    {'\0', "config", Value::path},
    {'(', "batch", Value::none},
    {'f', "files-on-stdin", Value::none},
    {'p', "no-plots", Value::none},
    {'\0', "plot-scale", Value::text},
    {'\0', "plot-bg", Value::path},
    {'G', "use-wget", Value::none},
    {'O', "overwrite", Value::none},
    {'K', "continue", Value::none},
    {'J', "skip-solved", Value::none},
    {'\0', "fits-image", Value::none},
    {'N', "new-fits", Value::path},
    {'Z', "kmz", Value::path},
    {'i', "scamp", Value::path},
    {'n', "scamp-config", Value::path},
    {'U', "index-xyls", Value::path},
    {'@', "just-augment", Value::none},
    {'\0', "axy", Value::path},
    {'\0', "temp-axy", Value::none},
    {'\0', "timestamp", Value::none},
    {'7', "no-delete-temp", Value::none},
    {'L', "scale-low", Value::text},
    {'H', "scale-high", Value::text},
    {'u', "scale-units", Value::text},
    {'8', "parity", Value::text},
    {'c', "code-tolerance", Value::text},
    {'E', "pixel-error", Value::text},
    {'q', "quad-size-min", Value::text},
    {'Q', "quad-size-max", Value::text},
    {'\0', "odds-to-tune-up", Value::text},
    {'[', "odds-to-solve", Value::text},
    {'#', "odds-to-reject", Value::text},
    {'%', "odds-to-stop-looking", Value::text},
    {'^', "use-source-extractor", Value::none},
    {'&', "source-extractor-config", Value::path},
    {'*', "source-extractor-path", Value::text},
    {'3', "ra", Value::text},
    {'4', "dec", Value::text},
    {'5', "radius", Value::text},
    {'d', "depth", Value::text},
    {'|', "objs", Value::text},
    {'l', "cpulimit", Value::text},
    {'r', "resort", Value::none},
    {'6', "extension", Value::text},
    {'\0', "invert", Value::none},
    {'z', "downsample", Value::text},
    {']', "no-background-subtraction", Value::none},
    {'{', "sigma", Value::text},
    {'\0', "nsigma", Value::text},
    {'9', "no-remove-lines", Value::none},
    {'\0', "uniformize", Value::text},
    {'\0', "no-verify-uniformize", Value::none},
    {'\0', "no-verify-dedup", Value::none},
    {'C', "cancel", Value::path},
    {'S', "solved", Value::path},
    {'I', "solved-in", Value::path},
    {'M', "match", Value::path},
    {'R', "rdls", Value::path},
    {'\0', "sort-rdls", Value::text},
    {'}', "tag", Value::text},
    {'<', "tag-all", Value::none},
    {'j', "scamp-ref", Value::path},
    {'B', "corr", Value::path},
    {'W', "wcs", Value::path},
    {'P', "pnm", Value::path},
    {'k', "keep-xylist", Value::path},
    {'A', "dont-augment", Value::none},
    {'V', "verify", Value::path},
    {'\0', "verify-ext", Value::text},
    {'y', "no-verify", Value::none},
    {'g', "guess-scale", Value::none},
    {'>', "crpix-center", Value::none},
    {'/', "crpix-x", Value::text},
    {'\\', "crpix-y", Value::text},
    {'T', "no-tweak", Value::none},
    {'t', "tweak-order", Value::text},
    {'\0', "predistort", Value::path},
    {'\0', "xscale", Value::text},
    {'m', "temp-dir", Value::path},
    {'F', "fields", Value::text},
    {'w', "width", Value::text},
    {'e', "height", Value::text},
    {'X', "x-column", Value::text},
    {'Y', "y-column", Value::text},
    {'s', "sort-column", Value::text},
    {'a', "sort-ascending", Value::none},
}};

const Option *findShort(char name)
{
    for (const Option &o : optionTable) {
        if (o.shortName == name && name != '\0')
            return &o;
    }
    return nullptr;
}

// As getopt_long finds it: the exact name, or the one option the name abbreviates. An ambiguous
// abbreviation is an error to solve-field, which then runs nothing.
const Option *findLong(std::string_view name)
{
    for (const Option &o : optionTable) {
        if (o.longName == name)
            return &o;
    }
    const Option *found = nullptr;
    for (const Option &o : optionTable) {
        if (o.longName.starts_with(name)) {
            if (found)
                return nullptr;
            found = &o;
        }
    }
    return found;
}

bool isAbsolute(std::string_view path)
{
    return !path.empty() && path.front() == '/';
}

} // namespace

std::span<const Option> SolveFieldArguments::options()
{
    return optionTable;
}

SolveFieldArguments::SolveFieldArguments(std::string workingFolder) : m_workingFolder(std::move(workingFolder))
{
}

std::optional<std::vector<std::string>> SolveFieldArguments::withAbsolutePaths(const std::vector<std::string> &arguments,
                                                                             std::string *unresolved) const
{
    std::vector<std::string> out = arguments;
    bool lost = false;
    const auto absolute = [&](std::string_view path) {
        if (m_workingFolder.empty()) {
            if (unresolved && !lost)
                *unresolved = path;
            lost = true;
            return std::string(path);
        }
        return m_workingFolder + '/' + std::string(path);
    };
    // An output name may be a pattern that solve-field fills with the base name; "none" turns an
    // output off, and "-" is standard input or output.
    const auto pathValue = [&](std::string_view value) {
        if (value.empty() || isAbsolute(value) || value == "none" || value == "-" || value.find('%') != value.npos)
            return std::string(value);
        return absolute(value);
    };
    // Only an operand that names something here is a path of ours; anything else (a URL, a name
    // that exists nowhere) goes as it is, for solve-field to judge.
    const auto operand = [&](const std::string &value) {
        if (value.empty() || isAbsolute(value) || value == "-" || value.find("://") != std::string::npos)
            return value;
        struct stat st {};
        const std::string here = m_workingFolder.empty() ? value : m_workingFolder + '/' + value;
        return ::lstat(here.c_str(), &st) == 0 ? absolute(value) : value;
    };

    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &a = arguments[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out[i] = operand(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a[1] == '-') {
            const size_t equals = a.find('=');
            const Option *option = findLong(std::string_view(a).substr(2, equals == a.npos ? a.npos : equals - 2));
            if (!option || option->value == Value::none)
                continue;
            if (equals != a.npos) {
                if (option->value == Value::path)
                    out[i] = a.substr(0, equals + 1) + pathValue(std::string_view(a).substr(equals + 1));
            } else if (i + 1 < arguments.size()) {
                // The next argument is the value whatever it looks like, even "--".
                ++i;
                if (option->value == Value::path)
                    out[i] = pathValue(arguments[i]);
            }
        } else {
            // Flags may be clustered ("-pO"); the first option that takes a value takes the rest
            // of the argument ("-Dout"), or the next argument when nothing is left ("-pD out").
            for (size_t k = 1; k < a.size(); ++k) {
                const Option *option = findShort(a[k]);
                if (!option || option->value == Value::none)
                    continue;
                if (k + 1 < a.size()) {
                    if (option->value == Value::path)
                        out[i] = a.substr(0, k + 1) + pathValue(std::string_view(a).substr(k + 1));
                } else if (i + 1 < arguments.size()) {
                    ++i;
                    if (option->value == Value::path)
                        out[i] = pathValue(arguments[i]);
                }
                break;
            }
        }
    }
    if (lost)
        return std::nullopt;
    return out;
}
