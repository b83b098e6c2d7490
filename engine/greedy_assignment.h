// The greedy resolution of the Outdoor matching's score matrix.
#pragma once

#include <cstddef>
#include <vector>

namespace lensward {

struct GreedyPick {
    size_t object;
    size_t component;
    double score;
};

// Resolves an objects x components score matrix (entry [i * components + j])
// greedily: while the largest entry exceeds `minScore` (the first in
// component-major order among equals), its object takes its component, the
// component's column is multiplied by `sharedFactor` and the object's row is
// cleared. Returns the picks in order; S is consumed.
std::vector<GreedyPick> assignGreedily(std::vector<double>& S, size_t objects, size_t components, double minScore,
                                       double sharedFactor);

}  // namespace lensward
