// The Dormand-Prince RK5(4)7M pair with its stage count fixed at compile
// time: J. R. Dormand, P. J. Prince, "A family of embedded Runge-Kutta
// formulae", J. Comput. Appl. Math. 6 (1980) 19-26, Table 2.
#pragma once

#include "core/integrate/butcher.hpp"

namespace tavex::integrate {

// NOTE: every rational is a quotient of two integers that are exact in
// double, so the division yields the double nearest the published value.
inline constexpr FixedButcherTable<7> kDormandPrince54 = {
    .c = {0.0, 1.0 / 5.0, 3.0 / 10.0, 4.0 / 5.0, 8.0 / 9.0, 1.0, 1.0},
    // The lower triangle row by row: row i holds a_i0 … a_i,i−1.
    .a = {
        // row 1
        1.0 / 5.0,
        // row 2
        3.0 / 40.0, 9.0 / 40.0,
        // row 3
        44.0 / 45.0, -56.0 / 15.0, 32.0 / 9.0,
        // row 4
        19372.0 / 6561.0, -25360.0 / 2187.0, 64448.0 / 6561.0, -212.0 / 729.0,
        // row 5
        9017.0 / 3168.0, -355.0 / 33.0, 46732.0 / 5247.0, 49.0 / 176.0, -5103.0 / 18656.0,
        // row 6 (first same as last: this row equals b)
        35.0 / 384.0, 0.0, 500.0 / 1113.0, 125.0 / 192.0, -2187.0 / 6784.0, 11.0 / 84.0,
    },
    .b = {35.0 / 384.0, 0.0, 500.0 / 1113.0, 125.0 / 192.0, -2187.0 / 6784.0, 11.0 / 84.0, 0.0},
    .b_hat = {5179.0 / 57600.0, 0.0, 7571.0 / 16695.0, 393.0 / 640.0, -92097.0 / 339200.0,
              187.0 / 2100.0, 1.0 / 40.0},
    .order = 5,
    .embedded_order = 4,
};

}  // namespace tavex::integrate
