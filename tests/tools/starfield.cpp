// starfield: render a synthetic star-field FITS image from the Tycho-2
// star catalogue shipped with the Astrometry.net index files, so that
// plate-solving code can be exercised end-to-end with real sky data.
//
// Build:  g++ -std=c++17 -O2 -o starfield starfield.cpp
//
// The catalogue stars are obtained by running Astrometry.net's
// `query-starkd` on one or more index files, projected with a gnomonic
// (tangent-plane) projection centred on the requested position (north up,
// east left), and drawn as 2-D Gaussians on a flat background with a small
// amount of deterministic pseudo-random noise.  The output is a plain FITS
// primary image written without any external library.
//
// Only the C++17 standard library and POSIX (popen, glob) are used.

#include <glob.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Multiplying by kDeg turns degrees into radians, and dividing by it turns radians back into
// degrees.
constexpr double kDeg = kPi / 180.0;
constexpr const char* kDefaultIndexGlob =
    "/usr/share/astrometry/index-tycho2-1*.littleendian.fits";

// Parsed command line. The have* flags record whether --ra, --dec and --width-deg were given,
// because 0 is a valid value for each.
struct Options {
    bool haveRa = false, haveDec = false, haveWidth = false;
    double ra = 0.0, dec = 0.0, widthDeg = 0.0;
    int size = 1000;
    bool empty = false;
    std::string out;
    std::vector<std::string> indexFiles;  // explicit --index files
    // The glob is used only when indexFiles is empty.
    std::string indexGlob = kDefaultIndexGlob;
    std::string queryTool = "query-starkd";
    int maxStars = 200;
    double sigma = 1.5;
    int bitpix = 16;
    std::uint64_t seed = 12345;
    bool verbose = false;
};

// A smaller mag means a brighter star; it decides both the sort order and the peak height the star
// is drawn with.
struct Star {
    double ra, dec, mag;
    double x = 0.0, y = 0.0;  // 0-based pixel coordinates, y increasing north
};

void usage(std::ostream& os) {
    os << "usage: starfield --ra DEG --dec DEG --width-deg DEG [--size PIXELS] [--empty]\n"
          "                 --out FILE.fits\n"
          "options:\n"
          "  --ra DEG          field centre right ascension (degrees)\n"
          "  --dec DEG         field centre declination (degrees)\n"
          "  --width-deg DEG   field width (and height) in degrees\n"
          "  --size PIXELS     image width and height in pixels (default 1000)\n"
          "  --empty           write background and noise only (no catalogue query)\n"
          "  --out FILE        output FITS file\n"
          "  --max-stars N     keep the N brightest stars in the field (default 200)\n"
          "  --sigma PX        Gaussian star sigma in pixels (default 1.5)\n"
          "  --bitpix 16|-32   output pixel type (default 16)\n"
          "  --seed N          noise seed (default 12345)\n"
          "  --index FILE      star index file to query (repeatable; default: all files\n"
          "                    matching " << kDefaultIndexGlob << ")\n"
          "  --query-starkd P  path of the query-starkd program (default: from PATH)\n"
          "  -v, --verbose     print progress to stderr\n";
}

// Accepts a string only when strtod consumes all of it without a range error and the result is
// finite: "12.5" passes, while "12.5x", "" and "inf" fail.
bool parseDouble(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(v);
}

// The same whole-string rule for base-10 integers. Callers then cast the long to int or to uint64,
// so a seed of -1 becomes the largest uint64.
bool parseInt(const std::string& s, long& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtol(s.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

// Returns 0 on success, otherwise an exit code (2 = usage error).
int parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as this option's value and advances i past it, so that value is
        // never read as an option itself. Returns false when the option is the last argument.
        auto need = [&](std::string& val) -> bool {
            if (i + 1 >= argc) {
                std::cerr << "starfield: option " << a << " needs a value\n";
                return false;
            }
            val = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            usage(std::cout);
            // --help exits at once, so arguments after it are never checked.
            std::exit(0);
        } else if (a == "--empty") {
            o.empty = true;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--ra" || a == "--dec" || a == "--width-deg" || a == "--sigma") {
            if (!need(v)) return 2;
            double d;
            if (!parseDouble(v, d)) {
                std::cerr << "starfield: invalid number for " << a << ": '" << v << "'\n";
                return 2;
            }
            // A later occurrence of the same option overwrites an earlier one.
            if (a == "--ra") { o.ra = d; o.haveRa = true; }
            else if (a == "--dec") { o.dec = d; o.haveDec = true; }
            else if (a == "--width-deg") { o.widthDeg = d; o.haveWidth = true; }
            else o.sigma = d;
        } else if (a == "--size" || a == "--max-stars" || a == "--bitpix" || a == "--seed") {
            if (!need(v)) return 2;
            long n;
            if (!parseInt(v, n)) {
                std::cerr << "starfield: invalid integer for " << a << ": '" << v << "'\n";
                return 2;
            }
            if (a == "--size") o.size = static_cast<int>(n);
            else if (a == "--max-stars") o.maxStars = static_cast<int>(n);
            else if (a == "--bitpix") o.bitpix = static_cast<int>(n);
            else o.seed = static_cast<std::uint64_t>(n);
        } else if (a == "--out" || a == "-o") {
            if (!need(o.out)) return 2;
        } else if (a == "--index") {
            if (!need(v)) return 2;
            o.indexFiles.push_back(v);
        } else if (a == "--query-starkd") {
            if (!need(o.queryTool)) return 2;
        } else {
            std::cerr << "starfield: unknown argument '" << a << "'\n";
            usage(std::cerr);
            return 2;
        }
    }
    // The range checks run after the whole loop, so the order of options on the command line does
    // not matter.
    if (o.out.empty()) {
        std::cerr << "starfield: --out FILE is required\n";
        return 2;
    }
    if (o.size < 16 || o.size > 20000) {
        std::cerr << "starfield: --size must be between 16 and 20000\n";
        return 2;
    }
    if (o.bitpix != 16 && o.bitpix != -32) {
        std::cerr << "starfield: --bitpix must be 16 or -32\n";
        return 2;
    }
    if (!(o.sigma > 0.1 && o.sigma < 50)) {
        std::cerr << "starfield: --sigma must be between 0.1 and 50\n";
        return 2;
    }
    if (o.maxStars < 1) {
        std::cerr << "starfield: --max-stars must be positive\n";
        return 2;
    }
    // With --empty no catalogue query runs, so the field centre and width are neither required nor
    // range-checked.
    if (!o.empty) {
        if (!o.haveRa || !o.haveDec || !o.haveWidth) {
            std::cerr << "starfield: --ra, --dec and --width-deg are required\n";
            usage(std::cerr);
            return 2;
        }
        if (!(o.widthDeg > 0.0 && o.widthDeg < 90.0)) {
            std::cerr << "starfield: --width-deg must be in (0, 90)\n";
            return 2;
        }
        if (o.dec < -90.0 || o.dec > 90.0) {
            std::cerr << "starfield: --dec must be in [-90, 90]\n";
            return 2;
        }
        // Brings RA into [0, 360): -30 gives fmod -30 and then 330, while 725 gives 5.
        o.ra = std::fmod(o.ra, 360.0);
        if (o.ra < 0) o.ra += 360.0;
    }
    return 0;
}

// Wraps the text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen). For example, it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += "'\\''";
        else r += c;
    }
    r += "'";
    return r;
}

// Strips spaces, tabs, CR and LF from both ends; a string made only of these becomes empty.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Splits on every comma and trims each piece. Empty input yields one empty column, and "a,,b"
// yields three columns.
std::vector<std::string> splitColumns(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == ',') {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(trim(cur));
    return out;
}

std::string upper(std::string s) {
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Runs query-starkd on one index file and appends the stars found.
// Returns false (with a message in `err`) if the program fails or its output
// cannot be understood.
bool queryIndex(const Options& o, const std::string& index, double radiusDeg,
                std::vector<Star>& stars, std::string& err) {
    std::ostringstream cmd;
    // Ten significant digits, so the coordinates keep their precision when printed into the
    // command.
    cmd.precision(10);
    cmd << shellQuote(o.queryTool) << " -r " << o.ra << " -d " << o.dec << " -R " << radiusDeg
        << " -T " << shellQuote(index) << " 2>&1";
    if (o.verbose) std::cerr << "starfield: running " << cmd.str() << "\n";
    FILE* p = popen(cmd.str().c_str(), "r");
    if (!p) {
        err = "cannot run " + o.queryTool + ": " + std::strerror(errno);
        return false;
    }
    std::string output, line;
    std::vector<Star> found;
    // The defaults assume RA in column 0 and Dec in column 1; magCol stays -1 until a header names
    // a magnitude column.
    int magCol = -1, raCol = 0, decCol = 1;
    bool haveHeader = false, sawCount = false;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) {
        line = buf;
        // Only roughly the first 4000 bytes are kept, enough for an error message.
        if (output.size() < 4000) output += line;
        std::string t = trim(line);
        if (t.empty()) continue;
        if (t[0] == '#') {
            // Column header, e.g. "# RA, Dec, MAG_VT"
            auto cols = splitColumns(trim(t.substr(1)));
            int firstMag = -1, vtMag = -1;
            for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
                std::string c = upper(cols[i]);
                if (c == "RA") raCol = i;
                else if (c == "DEC") decCol = i;
                else if (c == "MAG_VT") vtMag = i;
                else if (c.rfind("MAG", 0) == 0 && firstMag < 0) firstMag = i;
            }
            // MAG_VT wins over any other magnitude column. Header "RA, Dec, MAG_BT, MAG_VT" gives
            // magCol 3, while "RA, Dec, MAG_BT" gives 2.
            magCol = vtMag >= 0 ? vtMag : firstMag;
            haveHeader = true;
            continue;
        }
        if (!haveHeader) {
            // "Searching kdtree ...", "Got N results." (no header when N is 0)
            if (t.rfind("Got ", 0) == 0 && t.find("result") != std::string::npos) sawCount = true;
            continue;
        }
        auto cols = splitColumns(t);
        int need = std::max({raCol, decCol, magCol});
        // Rows too short to hold every needed column, or with fields that are not numbers, are
        // skipped rather than treated as failures.
        if (static_cast<int>(cols.size()) <= need) continue;
        double ra, dec, mag = 0.0;
        if (!parseDouble(cols[raCol], ra) || !parseDouble(cols[decCol], dec)) continue;
        if (magCol >= 0 && !parseDouble(cols[magCol], mag)) continue;
        found.push_back(Star{ra, dec, mag});
    }
    // pclose waits for the tool to end. A failed pclose, a death by signal or a non-zero exit code
    // all become an error carrying the captured output.
    int status = pclose(p);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ostringstream e;
        e << o.queryTool << " failed on " << index;
        if (status != -1 && WIFEXITED(status)) e << " (exit status " << WEXITSTATUS(status) << ")";
        e << ":\n" << output;
        err = e.str();
        return false;
    }
    // If the output has neither a header nor a "Got N results" line, it is not recognised, even
    // when the tool exited with 0.
    if (!haveHeader && !sawCount) {
        err = "unexpected output from " + o.queryTool + " on " + index + ":\n" + output;
        return false;
    }
    // Without a magnitude column every star keeps mag 0, so brightness could not be told apart;
    // this is refused once any row was read.
    if (magCol < 0 && !found.empty()) {
        err = "no magnitude column in " + index;
        return false;
    }
    if (o.verbose)
        std::cerr << "starfield: " << found.size() << " stars from " << index << "\n";
    // Stars are appended only after the whole output parsed, so a failing index contributes none.
    stars.insert(stars.end(), found.begin(), found.end());
    return true;
}

// Explicit --index files are returned as given, in their own order. Otherwise the glob matches are
// sorted by name, and a glob that matches nothing gives an empty list.
std::vector<std::string> indexFiles(const Options& o) {
    if (!o.indexFiles.empty()) return o.indexFiles;
    std::vector<std::string> files;
    glob_t g;
    std::memset(&g, 0, sizeof g);
    if (glob(o.indexGlob.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) files.emplace_back(g.gl_pathv[i]);
    }
    globfree(&g);
    std::sort(files.begin(), files.end());
    return files;
}

// Gnomonic projection about (ra0, dec0); returns standard coordinates in
// degrees (xi towards east, eta towards north).  False if on the far side.
bool gnomonic(double ra0, double dec0, double ra, double dec, double& xi, double& eta) {
    double a0 = ra0 * kDeg, d0 = dec0 * kDeg, a = ra * kDeg, d = dec * kDeg;
    // cosc is the cosine of the angle between the star and the centre; for the centre itself it is
    // 1, giving xi = eta = 0. At or below 1e-6 the star is about 90 degrees away or more, and the
    // division would blow up, so the star is rejected.
    double cosc = std::sin(d0) * std::sin(d) + std::cos(d0) * std::cos(d) * std::cos(a - a0);
    if (cosc <= 1e-6) return false;
    xi = std::cos(d) * std::sin(a - a0) / cosc / kDeg;
    eta = (std::cos(d0) * std::sin(d) - std::sin(d0) * std::cos(d) * std::cos(a - a0)) / cosc / kDeg;
    return true;
}

// Haversine formula. The min(1.0, ...) keeps asin defined when rounding pushes the root just above
// 1.
double angularSepDeg(double ra1, double dec1, double ra2, double dec2) {
    double a1 = ra1 * kDeg, d1 = dec1 * kDeg, a2 = ra2 * kDeg, d2 = dec2 * kDeg;
    double sd = std::sin((d2 - d1) / 2), sa = std::sin((a2 - a1) / 2);
    double h = sd * sd + std::cos(d1) * std::cos(d2) * sa * sa;
    return 2.0 * std::asin(std::min(1.0, std::sqrt(h))) / kDeg;
}

// Small deterministic generator (splitmix64) plus Box-Muller, so that the
// noise is identical on every platform and standard library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        // s_ moves by the same fixed step on every call; the two multiply-and-xorshift rounds then
        // scramble it into the output.
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits of next(). The +0.5 makes the result strictly positive, so log(u1) in
    // gauss() stays finite.
    double uniform() { return ((next() >> 11) + 0.5) * (1.0 / 9007199254740992.0); }
    // Box-Muller yields two normal values from one pair of uniforms. The sine one is stored in
    // spare_ and returned by the next call, so calls alternate between a fresh pair and the stored
    // value.
    double gauss() {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        double u1 = uniform(), u2 = uniform();
        double r = std::sqrt(-2.0 * std::log(u1));
        spare_ = r * std::sin(2 * kPi * u2);
        haveSpare_ = true;
        return r * std::cos(2 * kPi * u2);
    }

private:
    std::uint64_t s_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

// Builds one 80-character card: keyword padded to 8 columns, then "= ", then the value
// right-justified to 20 characters unless it is a quoted string, then " / comment". BITPIX 16 thus
// ends its value at column 30, and anything past 80 characters is cut off.
void addCard(std::string& hdr, const std::string& key, const std::string& value,
             const std::string& comment = "") {
    std::string card = key;
    card.resize(8, ' ');
    card += "= ";
    std::string v = value;
    if (v.size() < 20 && !(v.size() && v[0] == '\'')) v = std::string(20 - v.size(), ' ') + v;
    card += v;
    if (!comment.empty()) card += " / " + comment;
    card.resize(80, ' ');
    hdr += card;
}

// Pads or cuts the text to 80 characters without adding "= "; used for COMMENT and END.
void addRawCard(std::string& hdr, const std::string& text) {
    std::string card = text;
    card.resize(80, ' ');
    hdr += card;
}

bool writeFits(const std::string& path, const std::vector<float>& img, int w, int h,
               int bitpix, const std::vector<std::string>& comments) {
    std::string hdr;
    addCard(hdr, "SIMPLE", "T", "conforms to FITS standard");
    addCard(hdr, "BITPIX", std::to_string(bitpix), bitpix == 16 ? "16-bit signed integers"
                                                                 : "32-bit IEEE floats");
    addCard(hdr, "NAXIS", "2", "number of axes");
    addCard(hdr, "NAXIS1", std::to_string(w), "image width");
    addCard(hdr, "NAXIS2", std::to_string(h), "image height");
    for (const auto& c : comments) addRawCard(hdr, "COMMENT " + c);
    addRawCard(hdr, "END");
    // Pads the header with spaces to a multiple of 2880 bytes. With two comments there are 8
    // cards, or 640 bytes, which become 2880.
    hdr.resize((hdr.size() + 2879) / 2880 * 2880, ' ');

    std::vector<unsigned char> data;
    size_t n = static_cast<size_t>(w) * h;
    // Pixels are written big-endian. 16-bit values are rounded, clamped to the int16 range and
    // written high byte first: 500.4 becomes 500, written as 0x01 0xF4.
    if (bitpix == 16) {
        data.resize(n * 2);
        for (size_t i = 0; i < n; ++i) {
            double v = std::round(img[i]);
            v = std::clamp(v, -32768.0, 32767.0);
            // Going through int16 and then uint16 keeps the two's-complement bits, so -1 is
            // written as 0xFF 0xFF.
            auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
            data[2 * i] = static_cast<unsigned char>(s >> 8);
            data[2 * i + 1] = static_cast<unsigned char>(s & 0xff);
        }
    } else {
        data.resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
            std::uint32_t u;
            // memcpy copies the float's bit pattern into an integer without breaking aliasing
            // rules; its bytes are then written most significant first.
            std::memcpy(&u, &img[i], 4);
            data[4 * i] = static_cast<unsigned char>(u >> 24);
            data[4 * i + 1] = static_cast<unsigned char>((u >> 16) & 0xff);
            data[4 * i + 2] = static_cast<unsigned char>((u >> 8) & 0xff);
            data[4 * i + 3] = static_cast<unsigned char>(u & 0xff);
        }
    }
    // The data block is padded with zero bytes to a multiple of 2880 as well.
    data.resize((data.size() + 2879) / 2880 * 2880, 0);

    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(hdr.data(), static_cast<std::streamsize>(hdr.size()));
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    f.close();
    // The stream state after close() turns any failed write or close into false.
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int rc = parseArgs(argc, argv, o)) return rc;

    // The image is always square, size by size pixels.
    const int w = o.size, h = o.size;
    const double background = 500.0;
    const double noiseSigma = 4.0;
    const double faintPeak = 60.0;   // peak height of the faintest kept star
    const double maxValue = 32000.0; // saturation level

    std::vector<Star> kept;
    if (!o.empty) {
        // For example, --width-deg 2 with --size 1000 gives 0.002 degrees per pixel.
        const double scale = o.widthDeg / o.size;  // degrees per pixel
        const double margin = 4.0 * o.sigma;       // stars just outside still leave light
        // Half-diagonal of the field plus the margin, plus a little slack for the
        // tangent-plane distortion.
        const double radius = (std::sqrt(2.0) * 0.5 * o.size + margin) * scale * 1.02 + 0.01;

        // With size 1000, width 2 degrees and sigma 1.5, the query radius is (707.1 + 6) * 0.002 *
        // 1.02 + 0.01, about 1.465 degrees.
        auto files = indexFiles(o);
        if (files.empty()) {
            std::cerr << "starfield: no index files found matching " << o.indexGlob << "\n";
            return 1;
        }
        std::vector<Star> all;
        for (const auto& f : files) {
            std::string err;
            // One failing index aborts the whole run instead of drawing a partial field.
            if (!queryIndex(o, f, radius, all, err)) {
                std::cerr << "starfield: " << err << "\n";
                return 1;
            }
        }
        // Brightest first, then drop duplicates (the same star appears in
        // several index files).
        std::stable_sort(all.begin(), all.end(),
                         [](const Star& a, const Star& b) { return a.mag < b.mag; });
        // The tolerance is two arcseconds. The cheap Dec difference test rules out most pairs
        // before the full separation is computed.
        const double dupDeg = 2.0 / 3600.0;
        // The centre of the pixel grid: 499.5 for size 1000.
        const double cx = 0.5 * (w - 1), cy = 0.5 * (h - 1);
        for (const auto& s : all) {
            double xi, eta;
            if (!gnomonic(o.ra, o.dec, s.ra, s.dec, xi, eta)) continue;
            Star p = s;
            // A star 0.01 degrees east of the centre at scale 0.002 gets x = 499.5 - 5 = 494.5.
            p.x = cx - xi / scale;  // east to the left
            p.y = cy + eta / scale; // north up (FITS row 1 is the bottom row)
            // Stars up to margin pixels outside the image are kept, because their Gaussian wings
            // still reach inside.
            if (p.x < -margin || p.x > w - 1 + margin || p.y < -margin || p.y > h - 1 + margin)
                continue;
            bool dup = false;
            // Only already kept stars are compared, and these are as bright or brighter, so the
            // first copy after sorting survives. The number of comparisons is bounded by maxStars.
            for (const auto& k : kept) {
                if (std::fabs(k.dec - s.dec) < dupDeg &&
                    angularSepDeg(k.ra, k.dec, s.ra, s.dec) < dupDeg) {
                    dup = true;
                    break;
                }
            }
            if (dup) continue;
            kept.push_back(p);
            // Because of the sort, stopping at maxStars keeps exactly the N brightest distinct
            // stars in the field.
            if (static_cast<int>(kept.size()) >= o.maxStars) break;
        }
        if (kept.empty()) {
            std::cerr << "starfield: no catalogue stars found within the field at RA " << o.ra
                      << ", Dec " << o.dec << " (width " << o.widthDeg << " deg)\n";
            return 1;
        }
        if (o.verbose)
            std::cerr << "starfield: drawing " << kept.size() << " stars, magnitudes "
                      << kept.front().mag << " .. " << kept.back().mag << "\n";
    }

    // Row-major with index y * w + x; row 0 is written first, which FITS takes as the bottom row.
    std::vector<float> img(static_cast<size_t>(w) * h);
    Rng rng(o.seed);
    // Every pixel starts at 500 plus Gaussian noise with sigma 4, and the same seed and size give
    // the same image.
    for (auto& v : img) v = static_cast<float>(background + noiseSigma * rng.gauss());

    if (!kept.empty()) {
        // The faintest kept star is last after the sort and gets a peak of 60. Each magnitude
        // brighter multiplies the peak by about 2.512, so a star 5 magnitudes brighter peaks at
        // 6000.
        const double faintMag = kept.back().mag;
        // With sigma 1.5, rad is 8. The loops run to y0 + rad + 1 because the centre lies between
        // y0 and y0 + 1, and they are clipped to the image edges.
        const int rad = static_cast<int>(std::ceil(5.0 * o.sigma));
        const double inv2s2 = 1.0 / (2.0 * o.sigma * o.sigma);
        for (const auto& s : kept) {
            double peak = faintPeak * std::pow(10.0, -0.4 * (s.mag - faintMag));
            int x0 = static_cast<int>(std::floor(s.x)), y0 = static_cast<int>(std::floor(s.y));
            for (int y = std::max(0, y0 - rad); y <= std::min(h - 1, y0 + rad + 1); ++y) {
                for (int x = std::max(0, x0 - rad); x <= std::min(w - 1, x0 + rad + 1); ++x) {
                    double dx = x - s.x, dy = y - s.y;
                    double v = peak * std::exp(-(dx * dx + dy * dy) * inv2s2);
                    // Light from overlapping stars adds up.
                    img[static_cast<size_t>(y) * w + x] += static_cast<float>(v);
                }
            }
        }
        // The cap is applied after every star is added, so overlapping bright stars saturate at
        // 32000, which also stays inside the int16 range for BITPIX 16.
        for (auto& v : img) v = std::min(v, static_cast<float>(maxValue));
    }

    std::vector<std::string> comments;
    comments.push_back("Synthetic star field rendered by starfield");
    if (o.empty) {
        comments.push_back("Background and noise only (no stars)");
    } else {
        // The field position is deliberately not recorded, so that the
        // image carries no hint for a solver.
        comments.push_back("Stars: " + std::to_string(kept.size()) + " from Tycho-2");
    }
    if (!writeFits(o.out, img, w, h, o.bitpix, comments)) {
        std::cerr << "starfield: cannot write " << o.out << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    return 0;
}
