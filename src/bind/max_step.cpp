// Step-bound check shared by the propagating entry points.
#include "bind/max_step.hpp"

#include "bind/errors.hpp"

namespace tavex::bind {

bool check_max_step(std::optional<double> max_step) {
  if (max_step && !(*max_step > 0.0)) {
    raise_value_error("max_step must be positive");
    return false;
  }
  return true;
}

}  // namespace tavex::bind
