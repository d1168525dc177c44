// Projection of a polynomial Hamiltonian into quasi-Floquet coordinates:
// each power (Σ_j B_ij Y_j)^e is expanded by the multinomial theorem.
#include "core/normal_form/qf_projection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <set>
#include <unordered_map>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/normal_form/cr3bp_expansion.hpp"

namespace tavex::normal_form {

namespace {

using RealMap = std::unordered_map<MonomialKey, double, MonomialKeyHash>;

// Entries of B treated as structural zeros (NaN included).
constexpr double kDropAbs = 1e-14;

// C(r, k), or nothing when it leaves 64 bits. Each partial product
// c·(r − i) is formed in 128 bits, so every step is exact.
std::optional<std::uint64_t> binomial(std::uint64_t r, std::uint64_t k) {
  __extension__ using Wide = unsigned __int128;
  const std::uint64_t m = std::min(k, r - k);
  Wide c = 1;
  for (std::uint64_t i = 0; i < m; ++i) {
    c = c * (r - i) / (i + 1);
    if (c > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint64_t>(c);
}

// C(e + s − 1, s − 1): the ways to spread e over s slots, in double
// precision (infinite beyond its range).
double compositions(double e, std::size_t s) {
  double c = 1.0;
  for (std::size_t j = 1; j < s; ++j) c *= (e + static_cast<double>(j)) / static_cast<double>(j);
  return c;
}

// Columns j of B row i that the expansion uses, as a bit set.
unsigned used_columns(const std::array<double, 36>& b, std::size_t i) {
  unsigned columns = 0;
  for (std::size_t j = 0; j < 6; ++j) {
    if (std::abs(b[6 * i + j]) > kDropAbs) columns |= 1U << j;
  }
  return columns;
}

// 1, b, b², …, bᵉ by repeated multiplication.
std::vector<double> expand_row(double b, std::int64_t e) {
  std::vector<double> p(static_cast<std::size_t>(e) + 1);
  p[0] = 1.0;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * b;
  return p;
}

}  // namespace

bool enumerate_combos(std::size_t depth, std::uint64_t remaining, std::size_t slots,
                      std::vector<std::uint64_t>& work,
                      std::vector<std::pair<std::vector<std::uint64_t>, double>>& out,
                      double weight) {
  if (depth + 1 == slots) {
    work[depth] = remaining;
    out.emplace_back(work, weight);
    return true;
  }
  for (std::uint64_t k = 0; k <= remaining; ++k) {
    work[depth] = k;
    const auto c = binomial(remaining, k);
    if (!c) return false;
    if (!enumerate_combos(depth + 1, remaining - k, slots, work, out,
                          static_cast<double>(*c) * weight)) {
      return false;
    }
  }
  return true;
}

double expansion_terms(const MonomialKey& k, const std::array<double, 36>& b) {
  double product = 1.0, degree = 0.0;
  unsigned columns = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    if (k[i] == 0) continue;
    const unsigned row = used_columns(b, i);
    if (row == 0) return 0.0;  // the term vanishes at this sample
    product *= compositions(static_cast<double>(k[i]), std::popcount(row));
    degree += static_cast<double>(k[i]);
    columns |= row;
  }
  return std::min(product, compositions(degree, std::popcount(columns)));
}

double projection_terms(const std::vector<MonomialKey>& keys,
                        const std::vector<std::array<double, 36>>& b_seq) {
  double total = 0.0;
  for (const auto& b : b_seq) {
    double largest = 0.0;
    for (const auto& k : keys) largest = std::max(largest, expansion_terms(k, b));
    total += largest;
  }
  return total;
}

namespace {

// A heap block of `bytes`: glibc's malloc puts a size word before it and
// hands out multiples of two words (x86-64: 16 bytes).
constexpr std::size_t heap_block(std::size_t bytes) {
  constexpr std::size_t word = sizeof(std::size_t);
  return (bytes + word + 2 * word - 1) / (2 * word) * (2 * word);
}

}  // namespace

std::size_t projection_entry_bytes() {
  // NOTE: MonomialKeyHash is noexcept, so the map's nodes cache no hash.
  constexpr std::size_t node = sizeof(void*) + sizeof(RealMap::value_type);
  constexpr std::size_t bucket = sizeof(void*);
  return heap_block(node) + bucket + sizeof(double);
}

namespace {

std::string overflow_text(const MonomialKey& k) {
  return tavex::format("pows 幂次展开溢出 64 位整数：{}", key_debug(k));
}

}  // namespace

Result<QfProjection> project_hamiltonian_qf(const std::vector<MonomialKey>& keys,
                                            const std::vector<double>& coefs,
                                            const std::vector<std::array<double, 36>>& b_seq) {
  QfProjection out;
  if (b_seq.empty()) return out;
  std::vector<RealMap> samples;
  samples.reserve(b_seq.size());
  std::set<MonomialKey> key_union;
  std::vector<std::pair<std::vector<std::uint64_t>, double>> combos;
  std::vector<std::uint64_t> work;
  const InterruptPoll interrupt;
  for (const auto& b : b_seq) {
    RealMap sample;
    for (std::size_t t = 0; t < keys.size(); ++t) {
      if (interrupt.requested()) return fail(kInterruptedText);
      RealMap p{{MonomialKey{}, coefs[t]}};
      double p_degree = 0.0;  // degree and columns of the keys of p
      unsigned p_columns = 0;
      for (std::size_t i = 0; i < 6; ++i) {
        const std::int64_t e = keys[t][i];
        if (e == 0) continue;
        std::vector<std::pair<std::size_t, double>> row;
        for (std::size_t j = 0; j < 6; ++j) {
          const double v = b[6 * i + j];
          if (std::abs(v) > kDropAbs) row.emplace_back(j, v);
        }
        if (row.empty()) {
          p.clear();
          break;
        }
        p_degree += static_cast<double>(e);
        p_columns |= used_columns(b, i);
        if (row.size() == 1) {
          const auto [j, bj] = row[0];
          const double factor = int_power(bj, static_cast<std::uint64_t>(e));
          RealMap moved;
          moved.reserve(p.size());
          for (const auto& [k, v] : p) {
            if (interrupt.requested()) return fail(kInterruptedText);
            MonomialKey target = k;
            if (__builtin_add_overflow(target[j], e, &target[j])) return fail(overflow_text(keys[t]));
            moved[target] += v * factor;
          }
          p = std::move(moved);
          continue;
        }
        // The compositions come first: their binomials refuse an exponent
        // too large to expand before any power list is allocated.
        combos.clear();
        work.assign(row.size(), 0);
        if (!enumerate_combos(0, static_cast<std::uint64_t>(e), row.size(), work, combos, 1.0)) {
          return fail(overflow_text(keys[t]));
        }
        std::vector<std::vector<double>> powers;
        powers.reserve(row.size());
        for (const auto& [j, bj] : row) powers.push_back(expand_row(bj, e));
        // NOTE: sized for |p|·(compositions) entries, but never for more
        // than the monomials of the new degree in the columns used: where
        // rows share columns the product is far larger and its buckets
        // alone could exceed memory.
        const double possible = compositions(p_degree, std::popcount(p_columns));
        const double planned = std::min(static_cast<double>(p.size()) *
                                            static_cast<double>(combos.size()), possible);
        RealMap next;
        next.reserve(static_cast<std::size_t>(planned));
        // NOTE: one term of high degree may expand into millions of
        // monomials: polled per monomial, not per term.
        for (const auto& [k, v] : p) {
          if (interrupt.requested()) return fail(kInterruptedText);
          for (const auto& [parts, w] : combos) {
            MonomialKey target = k;
            double factor = w;
            for (std::size_t r = 0; r < row.size(); ++r) {
              if (__builtin_add_overflow(target[row[r].first], parts[r], &target[row[r].first])) {
                return fail(overflow_text(keys[t]));
              }
              factor *= powers[r][parts[r]];
            }
            next[target] += factor * v;
          }
        }
        p = std::move(next);
      }
      for (const auto& [k, v] : p) sample[k] += v;
    }
    for (const auto& entry : sample) {
      if (interrupt.requested()) return fail(kInterruptedText);
      key_union.insert(entry.first);
    }
    samples.push_back(std::move(sample));
  }
  out.keys.assign(key_union.begin(), key_union.end());
  out.coefs.reserve(samples.size());
  for (const auto& sample : samples) {
    if (interrupt.requested()) return fail(kInterruptedText);
    std::vector<double> row;
    row.reserve(out.keys.size());
    for (const auto& k : out.keys) {
      auto it = sample.find(k);
      row.push_back(it == sample.end() ? 0.0 : it->second);
    }
    out.coefs.push_back(std::move(row));
  }
  return out;
}

}  // namespace tavex::normal_form
