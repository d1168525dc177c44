// Reader and writer of the flat exchange form of polynomials.
#include "core/normal_form/exchange.hpp"

#include <algorithm>
#include <new>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"

namespace tavex::normal_form {

Result<MonomialKey> parse_pow(const std::vector<long long>& row) {
  if (row.size() != 6) return fail(tavex::format("幂次向量必须 6 维，得到 {}", row.size()));
  MonomialKey k{};
  for (std::size_t i = 0; i < 6; ++i) k[i] = row[i];
  return k;
}

Result<TermList> parse_poly(const std::vector<std::vector<long long>>& pows,
                            const std::vector<double>& coefs_flat, std::uint64_t series_len) {
  if (series_len == 0) return fail("series_len 必须 ≥ 1");
  const std::uint64_t n = pows.size();
  // NOTE: n·series_len·2 can exceed 64 bits for an absurd series_len; such a
  // count can never match a list that exists, so it is reported as the
  // saturated value and refused.
  std::uint64_t expected = 0;
  bool overflow = __builtin_mul_overflow(n, series_len, &expected) ||
                  __builtin_mul_overflow(expected, std::uint64_t{2}, &expected);
  if (overflow || expected != coefs_flat.size()) {
    const std::string shown = overflow ? std::string("18446744073709551615")
                                       : tavex::format("{}", expected);
    return fail(tavex::format("coefs_flat 长度应为 n*series_len*2={}，得到 {}", shown,
                              coefs_flat.size()));
  }
  TermList terms;
  terms.reserve(pows.size());
  const std::size_t len = static_cast<std::size_t>(series_len);
  const InterruptPoll interrupt;
  for (std::size_t i = 0; i < pows.size(); ++i) {
    if (interrupt.requested()) return fail(kInterruptedText);
    auto key = parse_pow(pows[i]);
    if (!key) return fail(std::move(key).error());
    CSeries s(len);
    const double* src = coefs_flat.data() + 2 * len * i;
    for (std::size_t j = 0; j < len; ++j) s[j] = {src[2 * j], src[2 * j + 1]};
    terms.emplace_back(*key, std::move(s));
  }
  return terms;
}

PolyTriple pack_poly(const OrderedPolyMap& map) {
  PolyTriple out;
  out.series_len = map.empty() ? 1 : map.begin()->second.size();
  out.pows.reserve(map.size());
  out.coefs_flat.reserve(map.size() * out.series_len * 2);
  for (const auto& [key, series] : map) {
    out.pows.push_back(key);
    for (const auto& c : series) {
      out.coefs_flat.push_back(c.real());
      out.coefs_flat.push_back(c.imag());
    }
  }
  return out;
}

PolyTriple zero_poly(std::uint64_t series_len) {
  PolyTriple out;
  // NOTE: 2·series_len can wrap to a small count; a series that long can
  // never be stored, so it is the allocation failure it would be.
  if (series_len > out.coefs_flat.max_size() / 2) throw std::bad_alloc();
  out.series_len = series_len;
  out.pows.push_back(MonomialKey{});
  out.coefs_flat.assign(static_cast<std::size_t>(series_len) * 2, 0.0);
  return out;
}

PolyTriple pack_or_zero(const PolyMap& map, std::uint64_t series_len) {
  if (map.empty()) return zero_poly(series_len);
  // Sorting pointers writes the key order without copying any series.
  std::vector<const PolyMap::value_type*> entries;
  entries.reserve(map.size());
  PolyTriple out;
  // An interrupted run returns what it has; its caller drops it. NOTE:
  // each pass over millions of entries takes a good part of a second.
  const InterruptPoll interrupt;
  for (const auto& entry : map) {
    if (interrupt.requested()) return out;
    entries.push_back(&entry);
  }
  const bool sorted =
      sort_unless_interrupted([](const auto* a, const auto* b) { return a->first < b->first; },
                              [&](auto less) { std::sort(entries.begin(), entries.end(), less); });
  if (!sorted) return out;
  out.series_len = entries.front()->second.size();
  out.pows.reserve(entries.size());
  out.coefs_flat.reserve(entries.size() * out.series_len * 2);
  for (const auto* entry : entries) {
    if (interrupt.requested()) return out;
    out.pows.push_back(entry->first);
    for (const auto& c : entry->second) {
      out.coefs_flat.push_back(c.real());
      out.coefs_flat.push_back(c.imag());
    }
  }
  return out;
}

namespace {

// Largest exponent that packs into 16 bits of a 96-bit sort key.
constexpr std::int64_t kPackedMax = 0xFFFF;

// Sorts indices into keys by key order. NOTE: keys whose exponents all lie
// in 0 … 65535 compare like their six 16-bit fields packed high to low, so
// the common case sorts on one 128-bit integer per entry.
void sort_by_key(std::vector<std::size_t>& index, const std::vector<MonomialKey>& keys) {
  const bool packable = std::all_of(index.begin(), index.end(), [&](std::size_t i) {
    return std::all_of(keys[i].begin(), keys[i].end(),
                       [](std::int64_t e) { return e >= 0 && e <= kPackedMax; });
  });
  if (!packable) {
    std::sort(index.begin(), index.end(),
              [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return;
  }
  __extension__ using Packed = unsigned __int128;
  std::vector<std::pair<Packed, std::size_t>> packed;
  packed.reserve(index.size());
  for (std::size_t i : index) {
    Packed p = 0;
    for (std::int64_t e : keys[i]) p = (p << 16) | static_cast<Packed>(e);
    packed.emplace_back(p, i);
  }
  std::sort(packed.begin(), packed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t j = 0; j < packed.size(); ++j) index[j] = packed[j].second;
}

}  // namespace

std::vector<std::size_t> bracket_rows(const BracketSum& sum) {
  std::vector<std::size_t> kept;
  kept.reserve(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i) {
    const auto* s = sum.samples(i);
    const bool zero = std::all_of(s, s + sum.lengths[i], [](const auto& c) {
      return c.real() == 0.0 && c.imag() == 0.0;
    });
    if (!zero) kept.push_back(i);
  }
  sort_by_key(kept, sum.keys);
  return kept;
}

}  // namespace tavex::normal_form
