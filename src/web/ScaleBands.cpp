#include "ScaleBands.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ScaleBands {

namespace {

// What an index file costs at a scale, against r: the size of its quads (the middle of its range)
// over the field's diagonal at that scale; the peak is 1. Measured with one Tycho-2 file (4°-5.7°
// quads) over scale bands a factor of 1.41 wide, on the 50 sources of a 900x675 picture. Fields
// with more sources weigh the large quads more (150 random sources on 1000x1000: half as much
// below r = 0.2), fields with fewer weigh them less; solves mostly end within the first few tens
// of sources, which is what this table stands for. On 20 random sources the two bands it gives
// took 5.3 s and 5.9 s of processor time (one solver alone: 11.2 s).
struct Knot {
    double r;
    double cost;
};
constexpr std::array<Knot, 11> shape{{{0.04, 0.0},
                                      {0.055, 0.02},
                                      {0.077, 0.10},
                                      {0.108, 0.15},
                                      {0.153, 0.30},
                                      {0.22, 0.50},
                                      {0.30, 0.71},
                                      {0.43, 1.0},
                                      {0.61, 0.57},
                                      {0.85, 0.20},
                                      {1.2, 0.0}}};

double shapeAt(double r)
{
    if (r <= shape.front().r || r >= shape.back().r)
        return 0;
    const auto upper = std::upper_bound(shape.begin(), shape.end(), r, [](double v, const Knot &k) { return v < k.r; });
    const Knot &b = *upper;
    const Knot &a = *(upper - 1);
    const double t = std::log(r / a.r) / std::log(b.r / a.r);
    return a.cost + t * (b.cost - a.cost);
}

// An index file's weight: the codes that match a field's quad by chance, each one checked against
// the field. They grow with the file's quads and with the volume of the tolerance around a code
// (a ball of radius 0.01, the engine's default, in 2 dimensions for quads of 3 stars, 4 for quads
// of 4): Tycho-2's files of 3-star quads took 300 times longer than the one of 4-star quads with
// twice as many. The constant is what trying a quad costs when nothing matches.
double weight(const IndexCatalog::IndexFile &file)
{
    constexpr double tolerance = 0.01;
    const int dimensions = 2 * std::max(3, file.starsPerQuad) - 4;
    const double ball = std::pow(M_PI, dimensions / 2.0) / std::tgamma(dimensions / 2.0 + 1.0) * std::pow(tolerance, dimensions);
    return double(file.quads) * ball + 0.3;
}

double quadMin(const Field &f) { return f.quadSizeLow * std::min(f.width, f.height); }
double quadMax(const Field &f) { return f.quadSizeHigh * std::hypot(f.width, f.height); }

} // namespace

std::optional<Band> solvable(const Field &field, const QList<IndexCatalog::IndexFile> &files)
{
    if (field.width <= 0 || field.height <= 0 || files.isEmpty())
        return std::nullopt;
    // A file's quads fit while their smallest is no larger than the largest quad of the field and
    // their largest no smaller than its smallest.
    double low = HUGE_VAL, high = 0;
    for (const auto &f : files) {
        low = std::min(low, f.quadLow / quadMax(field));
        high = std::max(high, f.quadHigh / quadMin(field));
    }
    if (!(low < high))
        return std::nullopt;
    return Band{low, high};
}

double cost(const Field &field, const QList<IndexCatalog::IndexFile> &files, Band band)
{
    if (!(band.first > 0 && band.second > band.first))
        return 0;
    const double diagonal = std::hypot(field.width, field.height);
    constexpr int steps = 64;
    const double step = std::log(band.second / band.first) / steps;
    double sum = 0;
    for (const auto &f : files) {
        const double middle = std::sqrt(f.quadLow * f.quadHigh);
        double integral = 0;
        for (int s = 0; s < steps; ++s) {
            const double scale = band.first * std::exp((s + 0.5) * step);
            // Only where the engine would search the file at all.
            if (f.quadLow / scale > quadMax(field) || f.quadHigh / scale < quadMin(field))
                continue;
            // Searched, however little it costs: a band that searches something is never left out.
            integral += (shapeAt(middle / (scale * diagonal)) + 1e-6) * step;
        }
        sum += weight(f) * integral;
    }
    return sum;
}

QList<Band> split(const Field &field, const QList<IndexCatalog::IndexFile> &files, Band band, int count)
{
    if (count <= 1 || !(band.second > band.first))
        return {band};
    // Where the band that starts at `from` ends to cost `target`.
    const auto end = [&](double from, double target) {
        double low = std::log(from), high = std::log(band.second);
        if (cost(field, files, {from, band.second}) <= target)
            return band.second;
        for (int i = 0; i < 30; ++i) {
            const double middle = (low + high) / 2;
            (cost(field, files, {from, std::exp(middle)}) < target ? low : high) = middle;
        }
        return std::exp(high);
    };
    // The bands overlap in what they search (a file's quads reach across a boundary), so their
    // costs do not add up to the whole: the target is found by bisection instead.
    const double whole = cost(field, files, band);
    double low = whole / count / 4, high = whole;
    QList<Band> best;
    for (int i = 0; i < 30; ++i) {
        const double target = (low + high) / 2;
        QList<Band> bands;
        double from = band.first;
        for (int k = 0; k < count - 1 && from < band.second; ++k) {
            const double to = end(from, target);
            bands.append({from, to});
            from = to;
        }
        if (from < band.second)
            bands.append({from, band.second});
        const bool lastTooDear = bands.size() == count && cost(field, files, bands.last()) > target;
        if (lastTooDear) {
            low = target;
        } else {
            high = target;
            best = bands;
        }
    }
    if (best.isEmpty())
        best = {band};
    // Bands that search nothing (beyond every file's reach) are left out.
    QList<Band> useful;
    for (const Band &b : best) {
        if (cost(field, files, b) > 0)
            useful.append(b);
    }
    return useful.isEmpty() ? QList<Band>{band} : useful;
}

} // namespace ScaleBands
