// Poisson-bracket kernel: every pair of terms contributes to at most three
// keys; products are formed once per pair, and like keys merge through an
// open-addressing table of indices into one flat coefficient store.
#include "core/normal_form/bracket.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/normal_form/poly_algebra.hpp"

namespace tavex::normal_form {

namespace {

__extension__ using Wide = __int128;

bool same_key(const MonomialKey& a, const MonomialKey& b) {
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4]) |
          (a[5] ^ b[5])) == 0;
}

// Index table of the accumulated keys: linear probing, load at most 1/2.
// Each slot holds the entry's index in its low half and 32 bits of its hash
// in the high half, so that most mismatches are told apart without reading
// the 48-byte key, and growing never hashes a key again.
class KeyTable {
 public:
  explicit KeyTable(std::size_t expected) {
    rebuild(std::bit_ceil(std::max<std::size_t>(16, 2 * expected)));
  }

  // The slot holding key (hash h), or the empty slot where it goes.
  std::uint64_t* find(const MonomialKey& key, std::uint64_t h,
                      const std::vector<MonomialKey>& keys) {
    const std::uint64_t tag = h >> 32;
    std::size_t slot = static_cast<std::size_t>(h) & mask_;
    while (true) {
      std::uint64_t& entry = slots_[slot];
      if (entry == kEmpty) return &entry;
      if ((entry >> 32) == tag && same_key(keys[entry & kIndexMask], key)) return &entry;
      slot = (slot + 1) & mask_;
    }
  }

  // Stores index i with hash h in an empty slot returned by find.
  static void fill(std::uint64_t* slot, std::uint64_t h, std::size_t i) {
    *slot = ((h >> 32) << 32) | static_cast<std::uint64_t>(i);
  }

  static std::size_t index_of(const std::uint64_t* slot) {
    return static_cast<std::size_t>(*slot & kIndexMask);
  }

  // Doubles the table before the load would pass 1/2.
  void grow_if_needed(std::size_t count, const std::vector<std::uint64_t>& hashes) {
    if (2 * (count + 1) <= slots_.size()) return;
    rebuild(2 * slots_.size());
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t slot = static_cast<std::size_t>(hashes[i]) & mask_;
      while (slots_[slot] != kEmpty) slot = (slot + 1) & mask_;
      fill(&slots_[slot], hashes[i], i);
    }
  }

  static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();

 private:
  static constexpr std::uint64_t kIndexMask = 0xFFFFFFFFULL;

  void rebuild(std::size_t size) {
    slots_.assign(size, kEmpty);
    mask_ = size - 1;
  }

  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
};

// Table hash: the six exponents folded by multiply-add with distinct odd
// constants, then one splitmix64 finaliser (Steele, Lea & Flood, OOPSLA
// 2014) to spread the bits; a third of the work of hashing every word.
std::uint64_t table_hash(const MonomialKey& k) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  constexpr std::uint64_t kMul[6] = {0xbf58476d1ce4e5b9ULL, 0x94d049bb133111ebULL,
                                     0xd6e8feb86659fd93ULL, 0xa0761d6478bd642fULL,
                                     0xe7037ed1a0b428dbULL, 0x8ebc6af09c88c6e3ULL};
  for (std::size_t i = 0; i < 6; ++i) h += static_cast<std::uint64_t>(k[i]) * kMul[i];
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

// Initial table capacity: every pair can reach three keys, but no more than
// this many entries are planned for before the table grows.
constexpr std::size_t kInitialEntriesMax = std::size_t{1} << 15;

enum class TargetKind { skip, ok, overflow };

// Exponents below 2^30 can neither wrap a sum nor a product in 64 bits.
constexpr std::int64_t kSmallExponent = std::int64_t{1} << 30;

bool all_small(const std::vector<BracketTerm>& terms) {
  return std::all_of(terms.begin(), terms.end(), [](const BracketTerm& t) {
    return std::all_of(t.key.begin(), t.key.end(),
                       [](std::int64_t e) { return e >= 0 && e < kSmallExponent; });
  });
}

// Target key and factor of pair index i for non-negative small exponents.
TargetKind small_target(const MonomialKey& a, const MonomialKey& b, std::size_t i,
                        MonomialKey& target, double& factor) {
  for (std::size_t j = 0; j < 6; ++j) target[j] = a[j] + b[j];
  target[i] -= 1;
  target[i + 3] -= 1;
  const std::int64_t product_gap = a[i] * b[i + 3] - a[i + 3] * b[i];
  if (target[i] < 0 || target[i + 3] < 0 || product_gap == 0) return TargetKind::skip;
  factor = static_cast<double>(product_gap);
  return TargetKind::ok;
}

// NOTE: any other exponents are summed and multiplied in 128 bits: a target
// that is negative is skipped whatever its size, one beyond 64 bits is
// refused, and nothing wraps.
TargetKind wide_target(const MonomialKey& a, const MonomialKey& b, std::size_t i,
                       MonomialKey& target, double& factor) {
  std::array<Wide, 6> wide;
  bool negative = false;
  for (std::size_t j = 0; j < 6; ++j) {
    wide[j] = Wide{a[j]} + Wide{b[j]} - ((j == i || j == i + 3) ? 1 : 0);
    negative = negative || wide[j] < 0;
  }
  const Wide factor_wide = Wide{a[i]} * Wide{b[i + 3]} - Wide{a[i + 3]} * Wide{b[i]};
  if (negative || factor_wide == 0) return TargetKind::skip;
  constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
  for (std::size_t j = 0; j < 6; ++j) {
    if (wide[j] > kMax) return TargetKind::overflow;
    target[j] = static_cast<std::int64_t>(wide[j]);
  }
  factor = static_cast<double>(factor_wide);
  return TargetKind::ok;
}

}  // namespace

Result<BracketSum> bracket_sum(const std::vector<BracketTerm>& f,
                               const std::vector<BracketTerm>& g, BracketForm form) {
  BracketSum out;
  std::vector<std::uint64_t> hashes;
  std::size_t planned = kInitialEntriesMax;
  if (f.size() < kInitialEntriesMax && g.size() < kInitialEntriesMax) {
    planned = std::min(kInitialEntriesMax, 3 * f.size() * g.size());
  }
  KeyTable table(planned);
  out.keys.reserve(planned);
  out.offsets.reserve(planned);
  out.lengths.reserve(planned);
  hashes.reserve(planned);
  if (!f.empty() && !g.empty()) out.coefs.reserve(planned * std::min(f[0].length, g[0].length));
  std::vector<std::complex<double>> product, contribution;
  const bool small = all_small(f) && all_small(g);
  const InterruptPoll interrupt;
  for (const auto& [a, x, x_len] : f) {
    for (const auto& [b, w, w_len] : g) {
      if (interrupt.requested()) return fail(kInterruptedText);
      const std::size_t len = std::min(x_len, w_len);
      bool have_product = false;
      for (std::size_t i = 0; i < 3; ++i) {
        const std::int64_t alpha = a[i], beta = a[i + 3], gamma = b[i], delta = b[i + 3];
        if (!((alpha != 0 && delta != 0) || (beta != 0 && gamma != 0))) continue;
        MonomialKey target;
        double factor = 0.0;
        const TargetKind kind = small ? small_target(a, b, i, target, factor)
                                      : wide_target(a, b, i, target, factor);
        if (kind == TargetKind::skip) continue;
        if (kind == TargetKind::overflow) {
          return fail(tavex::format("Poisson 括号的幂次溢出：{} 与 {}", key_debug(a), key_debug(b)));
        }
        if (!have_product) {
          product.resize(len);
          for (std::size_t s = 0; s < len; ++s) product[s] = mul(x[s], w[s]);
          have_product = true;
        }
        const std::complex<double>* add = product.data();
        if (form == BracketForm::lie) {
          contribution.resize(len);
          for (std::size_t s = 0; s < len; ++s) {
            contribution[s] = {factor * product[s].real(), factor * product[s].imag()};
          }
          if (all_zero_moduli(contribution.data(), len)) continue;
          add = contribution.data();
        }
        table.grow_if_needed(out.size(), hashes);
        const std::uint64_t h = table_hash(target);
        std::uint64_t* slot = table.find(target, h, out.keys);
        if (*slot == KeyTable::kEmpty) {
          KeyTable::fill(slot, h, out.size());
          hashes.push_back(h);
          out.keys.push_back(target);
          out.offsets.push_back(out.coefs.size());
          out.lengths.push_back(len);
          if (form == BracketForm::lie) {
            out.coefs.insert(out.coefs.end(), add, add + len);
            continue;
          }
          out.coefs.resize(out.coefs.size() + len, {0.0, 0.0});
        }
        const std::size_t index = KeyTable::index_of(slot);
        std::complex<double>* acc = out.coefs.data() + out.offsets[index];
        const std::size_t n = std::min(len, out.lengths[index]);
        if (form == BracketForm::lie) {
          for (std::size_t s = 0; s < n; ++s) {
            acc[s] = {acc[s].real() + add[s].real(), acc[s].imag() + add[s].imag()};
          }
          continue;
        }
        for (std::size_t s = 0; s < n; ++s) {
          // NOTE: the factor acts as the complex number (factor, 0); the
          // zero products keep the NaN/inf behaviour of a full product.
          const double re = factor * add[s].real() - 0.0 * add[s].imag();
          const double im = factor * add[s].imag() + 0.0 * add[s].real();
          acc[s] = {acc[s].real() + re, acc[s].imag() + im};
        }
      }
    }
  }
  return out;
}

}  // namespace tavex::normal_form
