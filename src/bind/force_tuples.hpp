// Reading spacecraft force models from Python force tuples (a tag string
// followed by positional fields) and sensitivity-column requests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/py.hpp"
#include "core/forces/compiled_force.hpp"

namespace tavex::bind {

// One force tuple; none with a Python exception set (TypeError, ValueError
// or OverflowError).
std::optional<forces::CompiledForce> parse_force_tuple(PyObject* obj);

// Every element of a sequence (already checked to be one) in order; the
// first failure is left set and ends the read.
bool parse_force_sequence(PyObject* sequence, forces::ForceList& out);

// (force index, "cr" | "cd") pairs in the given order; none with a
// ValueError set.
std::optional<std::vector<forces::SensRequest>> parse_sens_params(
    const std::optional<std::vector<std::pair<unsigned long long, std::string>>>& requests,
    std::size_t n_forces);

}  // namespace tavex::bind
