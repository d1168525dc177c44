// The three embedded pairs as run-time tables, built from their fixed-size
// transcriptions (dormand_prince_54.hpp, prince_dormand_87.hpp,
// verner_98.hpp), so that both kinds of step share one set of coefficients.
#include "core/integrate/butcher.hpp"
#include "core/integrate/fixed_tables.hpp"

namespace tavex::integrate {

namespace {

template <std::size_t S>
ButcherTable from_fixed(const FixedButcherTable<S>& fixed) {
  ButcherTable t;
  t.stages = S;
  t.order = fixed.order;
  t.embedded_order = fixed.embedded_order;
  t.c.assign(fixed.c.begin(), fixed.c.end());
  for (std::size_t i = 0; i < S; ++i) t.a.emplace_back(fixed.row(i), fixed.row(i) + i);
  t.b.assign(fixed.b.begin(), fixed.b.end());
  t.b_hat.assign(fixed.b_hat.begin(), fixed.b_hat.end());
  return t;
}

}  // namespace

const ButcherTable& butcher_table(RkMethod method) {
  // Built once, on first use, and shared read-only by every thread.
  static const ButcherTable tables[3] = {from_fixed(kDormandPrince54), from_fixed(kPrinceDormand87),
                                         from_fixed(kVerner98)};
  return tables[static_cast<int>(method)];
}

}  // namespace tavex::integrate
