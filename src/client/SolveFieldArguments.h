#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The service runs solve-field in the group folder, not in the client's working folder, so the
// relative paths among its arguments are made absolute before they are sent. This follows
// solve-field's own reading of its command line (GNU getopt_long: options and operands in any
// order, "--opt value", "--opt=value", "-X value", "-Xvalue", clustered flags, unambiguous
// abbreviations of long names, "--" to end the options).
class SolveFieldArguments
{
public:
    enum class Value {
        none,  // a flag
        text,  // a value that is not a path, or not one relative to the working folder
        path,  // a file or folder
    };
    struct Option {
        char shortName;  // '\0' when the option has only a long name
        std::string_view longName;
        Value value;
    };

    // Every option of solve-field 0.93, as its --help lists them.
    static std::span<const Option> options();

    explicit SolveFieldArguments(std::string workingFolder);

    // The arguments with each relative path made absolute, lexically (folder + "/" + path, no
    // link resolved): operands that name an existing file or folder, and the values of options
    // that take a path. Output names that are patterns ("%s.wcs"), "none" and "-" stay as they
    // are. Without a working folder (it was removed), nothing is returned when some relative
    // path would need it; `unresolved` then names that path.
    std::optional<std::vector<std::string>> withAbsolutePaths(const std::vector<std::string> &arguments,
                                                              std::string *unresolved = nullptr) const;

private:
    std::string m_workingFolder;
};
