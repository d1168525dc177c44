// The pairs of RkMethod as fixed-size tables, and the call of a step body
// with the one a run chose.
#pragma once

#include <utility>

#include "core/integrate/butcher.hpp"
#include "core/integrate/dormand_prince_54.hpp"
#include "core/integrate/prince_dormand_87.hpp"
#include "core/integrate/verner_98.hpp"

namespace tavex::integrate {

// body(table) with the fixed-size table of `method`: each pair gets a step
// body of its own whose stage and weight loops run to constants.
template <class Body>
decltype(auto) with_fixed_table(RkMethod method, Body&& body) {
  switch (method) {
    case RkMethod::PD45:
      return std::forward<Body>(body)(kDormandPrince54);
    case RkMethod::RK89:
      return std::forward<Body>(body)(kVerner98);
    case RkMethod::PD78:
      break;
  }
  return std::forward<Body>(body)(kPrinceDormand87);
}

}  // namespace tavex::integrate
