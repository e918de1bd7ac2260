#pragma once

#include "IndexCatalog.h"

#include <QList>

#include <optional>
#include <utility>

// How a job's range of scales (arcseconds per pixel) is shared between solvers that race, so
// that each takes about the same time to search its band. What a band costs was measured (see
// bench/bench_race.cpp, which prints each band's time to give up on a field nobody can solve):
//  - each index file costs in proportion to its number of quads: the codes that match by chance,
//    each of them checked against the field, grow with it (a Tycho-2 file of twice the quads took
//    twice the time, from the largest scales to the smallest);
//  - within a file, what a scale costs depends on how large its quads are in the field: most of
//    the time goes to quads of 20 to 60 percent of the field's diagonal, little to the smallest
//    and the largest (the table in ScaleBands.cpp).
namespace ScaleBands {

using Band = std::pair<double, double>;  // arcseconds per pixel, low and high

// The field as the engine sees it: its size in pixels and the quad sizes it tries (fractions of
// the smaller side and of the diagonal).
struct Field {
    double width = 0;
    double height = 0;
    double quadSizeLow = 0.1;
    double quadSizeHigh = 1.0;
};

// Where some index file has quads that fit in the field; nothing when no file does.
std::optional<Band> solvable(const Field &field, const QList<IndexCatalog::IndexFile> &files);

// What searching `band` costs, in the model's units (only ratios mean something).
double cost(const Field &field, const QList<IndexCatalog::IndexFile> &files, Band band);

// `band` cut into `count` bands of the same cost, from the smallest scales up.
QList<Band> split(const Field &field, const QList<IndexCatalog::IndexFile> &files, Band band, int count);

} // namespace ScaleBands
