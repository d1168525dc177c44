// IAS15 coefficient set: the literal tables of ias15_coeff_table.hpp,
// generated offline at 50 digits.
#include "core/integrate/ias15_coeff.hpp"

#include "core/integrate/ias15_coeff_table.hpp"

namespace tavex::integrate::ias15 {

// NOTE: the energy error of IAS15 grows with every ulp of its weights, so
// every entry is the double nearest its exact value. Computed at run time,
// even in long double, they would be that only where a long double is wider
// than a double: not on some platforms, nor under valgrind.
const Coeff& coeff() { return coeff_table; }

}  // namespace tavex::integrate::ias15
