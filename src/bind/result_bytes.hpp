// What the interpreter holds for the objects entry points return, in bytes,
// so that an up-front memory check counts the result a caller receives as
// well as the native buffers it is built from.
// NOTE: sys.getsizeof and tracemalloc give the sizes asked of the allocator
// (a float 24 bytes, an empty list 56, a three-key dict 184); the object
// allocator hands out blocks in multiples of 16 bytes. The rise of VmSize
// over a million objects built on CPython 3.11 (x86-64), against the sums
// below: a float 32.1 (32), a list of 6 floats 305 (304), of 36 floats 1513
// (1504), a dict of two 3-float lists and a small int 579 (576; 604 as
// lambert_batch_py builds them), a 152-byte record with its slot 180 (168);
// the rest is the allocator's own pool and arena headers.
#pragma once

#include <cstdint>
#include <vector>

namespace tavex::bind::py_bytes {

// A reference in a list or tuple.
inline constexpr std::uint64_t kSlot = 8;
// A float object: 24 bytes in a 32-byte block.
inline constexpr std::uint64_t kFloat = 32;
// A list object with its collector header: 56 bytes in a 64-byte block.
inline constexpr std::uint64_t kListHead = 64;
// A dict of up to five keys with its key table: 64 + 120 bytes in blocks
// of 64 and 128.
inline constexpr std::uint64_t kSmallDict = 192;

// `bytes` as the allocator hands them out: small blocks in multiples of 16,
// larger ones (past 512 bytes, from the C library) with a 16-byte header.
constexpr std::uint64_t allocated(std::uint64_t bytes) {
  return bytes <= 512 ? (bytes + 15) / 16 * 16 : bytes + 16;
}

// An instance of a record class that holds a `bytes`-byte value inline
// after its 16-byte object header.
constexpr std::uint64_t record(std::uint64_t bytes) { return allocated(16 + bytes); }

// A list of `n` floats, the floats included.
constexpr std::uint64_t float_list(std::uint64_t n) {
  return kListHead + allocated(n * kSlot) + n * kFloat;
}

// One float of a list of floats: its slot and the float.
inline constexpr std::uint64_t kListedFloat = kSlot + kFloat;

// One row of `n` floats in a list of rows.
constexpr std::uint64_t listed_row(std::uint64_t n) { return kSlot + float_list(n); }

// One output of a propagator that returns a time and a row of `width`
// floats per output time, as `time` and `states` lists: the Python objects,
// and the native time and row they are built from.
constexpr std::uint64_t state_output(std::uint64_t width) {
  return kListedFloat + listed_row(width) + 8 * (1 + width);
}

// The same where each native row is a vector of its own: its header and,
// from the C library, a 16-byte block header.
constexpr std::uint64_t vector_row_output(std::uint64_t width) {
  return state_output(width) + sizeof(std::vector<double>) + 16;
}

// A native row of `width` floats and the listed Python row it becomes.
constexpr std::uint64_t matrix_row(std::uint64_t width) {
  return 8 * width + listed_row(width);
}

// The same for a row kept in a vector of its own.
constexpr std::uint64_t vector_row(std::uint64_t width) {
  return matrix_row(width) + sizeof(std::vector<double>) + 16;
}

}  // namespace tavex::bind::py_bytes
