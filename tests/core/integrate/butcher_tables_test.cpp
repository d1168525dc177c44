// The three embedded pairs against Butcher's order conditions, generated for
// every rooted tree (J. C. Butcher, Numerical Methods for Ordinary
// Differential Equations, 3rd ed., 2016, Sec. 31: Φ(t) = 1/γ(t)).
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/integrate/butcher.hpp"
#include "core/integrate/verner_98.hpp"

using namespace tavex::integrate;

namespace {

// A rooted tree as the sorted list of its subtrees. Its canonical text is
// "[" + sorted subtree texts + "]", so equal trees have equal texts.
struct Tree {
  std::vector<Tree> children;
  std::string text() const {
    std::vector<std::string> parts;
    for (const Tree& child : children) parts.push_back(child.text());
    std::sort(parts.begin(), parts.end());
    std::string out = "[";
    for (const std::string& p : parts) out += p;
    return out + "]";
  }
  int order() const {
    int n = 1;
    for (const Tree& child : children) n += child.order();
    return n;
  }
  // γ(t) = |t| · Π γ(children).
  double density() const {
    double g = order();
    for (const Tree& child : children) g *= child.density();
    return g;
  }
};

// Every tree with one more vertex than `tree`, grown by adding a leaf at each
// vertex in turn.
void grow(const Tree& tree, std::vector<Tree>& out) {
  Tree with_leaf = tree;
  with_leaf.children.push_back(Tree{});
  out.push_back(with_leaf);
  for (std::size_t i = 0; i < tree.children.size(); ++i) {
    std::vector<Tree> grown;
    grow(tree.children[i], grown);
    for (Tree& g : grown) {
      Tree copy = tree;
      copy.children[i] = std::move(g);
      out.push_back(std::move(copy));
    }
  }
}

// All distinct rooted trees of orders 1 … max_order.
std::vector<std::vector<Tree>> trees_up_to(int max_order) {
  std::vector<std::vector<Tree>> by_order(max_order + 1);
  by_order[1].push_back(Tree{});
  for (int n = 2; n <= max_order; ++n) {
    std::set<std::string> seen;
    for (const Tree& t : by_order[n - 1]) {
      std::vector<Tree> grown;
      grow(t, grown);
      for (Tree& g : grown) {
        if (seen.insert(g.text()).second) by_order[n].push_back(std::move(g));
      }
    }
  }
  return by_order;
}

// Stage vector of a tree: Π over children of (A · child vector), componentwise;
// a leaf gives the vector of ones. `magnitude` does the same with |A|, which
// bounds the rounding of the sum.
void stage_weights(const ButcherTable& tab, const Tree& t, std::vector<long double>& value,
                   std::vector<long double>& magnitude) {
  const std::size_t s = tab.stages;
  value.assign(s, 1.0L);
  magnitude.assign(s, 1.0L);
  for (const Tree& child : t.children) {
    std::vector<long double> v, m;
    stage_weights(tab, child, v, m);
    for (std::size_t i = 0; i < s; ++i) {
      long double av = 0.0L, am = 0.0L;
      for (std::size_t j = 0; j < i; ++j) {
        av += static_cast<long double>(tab.a[i][j]) * v[j];
        am += std::fabs(static_cast<long double>(tab.a[i][j])) * m[j];
      }
      value[i] *= av;
      magnitude[i] *= am;
    }
  }
}

// Largest violation of Φ(t) = 1/γ(t) over the trees of orders lo … hi with
// weights w, in units of the rounding bound eps · Σ|w_i|·|Φ_i| (the
// coefficients are doubles; everything else is long double).
double worst_violation(const ButcherTable& tab, const std::vector<double>& w,
                       const std::vector<std::vector<Tree>>& trees, int lo, int hi,
                       std::string& worst_tree) {
  double worst = 0.0;
  for (int n = lo; n <= hi; ++n) {
    for (const Tree& t : trees[n]) {
      std::vector<long double> v, m;
      stage_weights(tab, t, v, m);
      long double phi = 0.0L, bound = 0.0L;
      for (std::size_t i = 0; i < tab.stages; ++i) {
        phi += static_cast<long double>(w[i]) * v[i];
        bound += std::fabs(static_cast<long double>(w[i])) * m[i];
      }
      const long double eps = std::numeric_limits<double>::epsilon();
      double ratio = static_cast<double>(std::fabs(phi - 1.0L / t.density()) / (eps * bound));
      if (ratio > worst) {
        worst = ratio;
        worst_tree = t.text();
      }
    }
  }
  return worst;
}

const RkMethod kAll[] = {RkMethod::PD45, RkMethod::PD78, RkMethod::RK89};

}  // namespace

TEST_CASE("rooted tree counts match OEIS A000081") {
  auto trees = trees_up_to(9);
  const std::size_t expected[] = {0, 1, 1, 2, 4, 9, 20, 48, 115, 286};
  for (int n = 1; n <= 9; ++n) CHECK(trees[n].size() == expected[n]);
}

TEST_CASE("tables have their declared shape and nodes equal row sums") {
  for (RkMethod m : kAll) {
    const ButcherTable& tab = butcher_table(m);
    CAPTURE(static_cast<int>(m));
    REQUIRE(tab.c.size() == tab.stages);
    REQUIRE(tab.a.size() == tab.stages);
    REQUIRE(tab.b.size() == tab.stages);
    REQUIRE(tab.b_hat.size() == tab.stages);
    CHECK(tab.c[0] == 0.0);
    for (std::size_t i = 0; i < tab.stages; ++i) {
      REQUIRE(tab.a[i].size() == i);
      long double sum = 0.0L, mag = 0.0L;
      for (double a : tab.a[i]) {
        sum += a;
        mag += std::fabs(a);
      }
      // Each coefficient carries half an ulp; 4 eps · Σ|a_ij| covers them.
      CHECK(std::fabs(static_cast<double>(sum) - tab.c[i]) <=
            4 * std::numeric_limits<double>::epsilon() * static_cast<double>(mag + 1.0L));
    }
  }
}

TEST_CASE("the compile-time sqrt(6) of Verner's closed forms is the correctly rounded one") {
  CHECK(kSqrt6 == std::sqrt(6.0));
}

TEST_CASE("every pair satisfies its order conditions, and no more") {
  auto trees = trees_up_to(10);
  for (RkMethod m : kAll) {
    const ButcherTable& tab = butcher_table(m);
    CAPTURE(static_cast<int>(m));
    std::string tree;
    // A term of Φ is a product of at most |t| rounded coefficients, each off
    // by half an ulp: 16 eps of the absolute sum bounds the rounding.
    double high = worst_violation(tab, tab.b, trees, 1, static_cast<int>(tab.order), tree);
    CAPTURE(tree);
    CHECK(high <= 16.0);
    double low = worst_violation(tab, tab.b_hat, trees, 1, static_cast<int>(tab.embedded_order),
                                 tree);
    CHECK(low <= 16.0);
    // The next order fails by far more than rounding: the orders are exact.
    int p = static_cast<int>(tab.order), q = static_cast<int>(tab.embedded_order);
    CHECK(worst_violation(tab, tab.b, trees, p + 1, p + 1, tree) > 1e6);
    CHECK(worst_violation(tab, tab.b_hat, trees, q + 1, q + 1, tree) > 1e6);
  }
}

TEST_CASE("published check values") {
  const ButcherTable& pd45 = butcher_table(RkMethod::PD45);
  CHECK(pd45.stages == 7);
  CHECK(pd45.order == 5);
  CHECK(pd45.embedded_order == 4);
  CHECK(pd45.c == std::vector<double>{0.0, 1.0 / 5, 3.0 / 10, 4.0 / 5, 8.0 / 9, 1.0, 1.0});
  CHECK(pd45.b == std::vector<double>{35.0 / 384, 0.0, 500.0 / 1113, 125.0 / 192,
                                      -2187.0 / 6784, 11.0 / 84, 0.0});
  CHECK(pd45.b_hat == std::vector<double>{5179.0 / 57600, 0.0, 7571.0 / 16695, 393.0 / 640,
                                          -92097.0 / 339200, 187.0 / 2100, 1.0 / 40});
  for (std::size_t j = 0; j < 6; ++j) CHECK(pd45.a[6][j] == pd45.b[j]);

  const ButcherTable& pd78 = butcher_table(RkMethod::PD78);
  CHECK(pd78.stages == 13);
  CHECK(pd78.order == 8);
  CHECK(pd78.embedded_order == 7);
  CHECK(pd78.c == std::vector<double>{0.0, 1.0 / 18, 1.0 / 12, 1.0 / 8, 5.0 / 16, 3.0 / 8,
                                      59.0 / 400, 93.0 / 200, 5490023248.0 / 9719169821.0,
                                      13.0 / 20, 1201146811.0 / 1299019798.0, 1.0, 1.0});
  CHECK(pd78.b[0] == 14005451.0 / 335480064.0);
  CHECK(pd78.b[12] == 0.25);
  CHECK(pd78.b_hat[0] == 13451932.0 / 455176623.0);
  CHECK(pd78.b_hat[11] == 2.0 / 45.0);
  CHECK(pd78.b_hat[12] == 0.0);
  CHECK(pd78.a[12][11] == 0.0);

  const ButcherTable& rk89 = butcher_table(RkMethod::RK89);
  const double s6 = std::sqrt(6.0);
  CHECK(rk89.stages == 16);
  CHECK(rk89.order == 9);
  CHECK(rk89.embedded_order == 8);
  CHECK(rk89.c == std::vector<double>{0.0, 1.0 / 12, 1.0 / 9, 1.0 / 6, (2 + 2 * s6) / 15,
                                      (6 + s6) / 15, (6 - s6) / 15, 2.0 / 3, 0.5, 1.0 / 3,
                                      0.25, 4.0 / 3, 5.0 / 6, 1.0, 1.0 / 6, 1.0});
  CHECK(rk89.b == std::vector<double>{23.0 / 525, 0, 0, 0, 0, 0, 0, 171.0 / 1400, 86.0 / 525,
                                      93.0 / 280, -2048.0 / 6825, -3.0 / 18200, 39.0 / 175, 0,
                                      9.0 / 25, 233.0 / 4200});
  CHECK(rk89.b_hat == std::vector<double>{103.0 / 1680, 0, 0, 0, 0, 0, 0, -27.0 / 140,
                                          76.0 / 105, -201.0 / 280, 1024.0 / 1365, 3.0 / 7280,
                                          12.0 / 35, 9.0 / 280, 0, 0});
  CHECK(rk89.a[4] == std::vector<double>{(4 + 94 * s6) / 375, 0, (-94 - 84 * s6) / 125,
                                         (328 + 208 * s6) / 375});
  CHECK(rk89.a[11][0] == -8.141639713875005);
  for (std::size_t j = 1; j <= 4; ++j) CHECK(rk89.a[11][j] == 0.0);
  CHECK(rk89.a[11][5] == -574.4363925623015);
  CHECK(rk89.a[11][10] == -26624.0 / 81.0);
  CHECK(rk89.a[13][12] == 16.0 / 9.0);
  CHECK(rk89.a[15][14] == 1260.0 / 233.0);
}
