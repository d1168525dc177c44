// Kernel files refused before the toolkit sees them. The DAF file record
// layout and its limits are those of NAIF's DAF Required Reading: ID word
// (bytes 0-7), ND and NI (8-15), internal name (16-75), FWARD, BWARD and
// FREE (76-87), binary file format (88-95) in 1024-byte records; a summary
// holds ND doubles and NI integers in at most 125 doubles.
#include "core/spice/kernel_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/base/format.hpp"
#include "core/spice/toolkit_text.hpp"

namespace tavex::spice {

namespace {

using cspice::error::Error;

constexpr std::size_t kRecordBytes = 1024;
constexpr std::int64_t kSummaryDoubles = 125;
constexpr std::int64_t kMaxNd = 124;
constexpr std::int64_t kMinNi = 2;
constexpr std::int64_t kMaxNi = 250;

// ID words of the binary kernels the toolkit loads.
constexpr std::array<std::string_view, 4> kDafIdWords = {"DAF/SPK ", "DAF/PCK ", "DAF/CK  ",
                                                         "NAIF/DAF"};
constexpr std::array<std::string_view, 3> kDasIdWords = {"DAS/EK  ", "DAS/DSK ", "NAIF/DAS"};

// NOTE: the long message keeps the toolkit's bound (the bytes its buffer
// holds), however long the path it names.
constexpr std::size_t kLongMessageBytes = 1840;

Error refusal(const char* short_message, const char* explanation, std::string detail) {
  return Error{short_message, explanation,
               lossy_utf8(std::string_view(detail).substr(0, kLongMessageBytes)), ""};
}

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Reads up to `size` bytes from the start of the file; the count read.
std::size_t read_front(int fd, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (word == w) return true;
  }
  return false;
}

std::int32_t read_int(const char* bytes, bool big_endian) {
  std::uint32_t u = 0;
  for (int k = 0; k < 4; ++k) {
    const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    u |= byte << (8 * (big_endian ? 3 - k : k));
  }
  return static_cast<std::int32_t>(u);
}

Status<Error> check_daf_record(const std::string& path, const char* record, std::size_t size,
                               std::uint64_t file_bytes) {
  constexpr const char* kImpossible = "IMPOSSIBLE_DAF_RECORD";
  if (size < kRecordBytes) {
    return fail(refusal(kImpossible, "the file ends inside its DAF file record",
                        format("{}: {} bytes, where the file record alone takes {}", path,
                               file_bytes, kRecordBytes)));
  }
  const std::string_view binary_format(record + 88, 8);
  bool big_endian = false;  // NOTE: files older than the format field are in native order
  if (binary_format == "BIG-IEEE") {
    big_endian = true;
  } else if (binary_format != "LTL-IEEE" &&
             binary_format.find_first_not_of(std::string_view(" \0", 2)) !=
                 std::string_view::npos) {
    return fail(refusal("UNKNOWN_KERNEL_FORMAT",
                        "the DAF file record names a binary format other than IEEE",
                        format("{}: binary file format {}", path,
                               fmt_debug_str(lossy_utf8(binary_format)))));
  }
  const std::int64_t nd = read_int(record + 8, big_endian);
  const std::int64_t ni = read_int(record + 12, big_endian);
  if (nd < 0 || nd > kMaxNd || ni < kMinNi || ni > kMaxNi || nd + (ni + 1) / 2 > kSummaryDoubles) {
    return fail(refusal(kImpossible, "the DAF file record describes summaries no DAF can hold",
                        format("{}: ND = {}, NI = {} in the file record; a DAF has 0 <= ND <= {}, "
                               "{} <= NI <= {} and ND + (NI + 1)/2 <= {}",
                               path, nd, ni, kMaxNd, kMinNi, kMaxNi, kSummaryDoubles)));
  }
  const std::int64_t n_records =
      static_cast<std::int64_t>((file_bytes + kRecordBytes - 1) / kRecordBytes);
  const std::int64_t fward = read_int(record + 76, big_endian);
  const std::int64_t bward = read_int(record + 80, big_endian);
  if (fward < 2 || fward > n_records || bward < 2 || bward > n_records) {
    return fail(refusal(kImpossible, "the DAF file record points outside the file",
                        format("{}: FWARD = {}, BWARD = {} in the file record; the file has {} "
                               "records",
                               path, fward, bward, n_records)));
  }
  return ok_status();
}

// A text kernel opens with its "KPL/" ID word or, in older kernels,
// carries a \begindata marker; a NUL byte before either marks a binary
// file that is no kernel.
bool is_text_kernel(int fd, std::string_view front) {
  if (front.substr(0, 4) == "KPL/") return true;
  constexpr std::string_view kMarker = "\\begindata";
  std::array<char, 1 << 16> buffer{};
  std::string carry;  // the end of the last block, for a marker split across blocks
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += n;
    std::string_view block(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t nul = block.find('\0');
    if (nul != std::string_view::npos) block = block.substr(0, nul);
    const std::string joined = carry + std::string(block);
    if (joined.find(kMarker) != std::string::npos) return true;
    if (nul != std::string_view::npos) return false;
    carry = joined.substr(joined.size() - std::min(joined.size(), kMarker.size() - 1));
  }
}

}  // namespace

Status<Error> check_kernel_file(const std::string& path) {
  // NOTE: the toolkit drops trailing blanks from a file name (a Fortran
  // text), so the file it opens is the one named without them.
  const std::string opened = path.substr(0, path.find_last_not_of(' ') + 1);
  // NOTE: O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  const int fd = ::open(opened.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ok_status();
  struct stat info {};
  Status<Error> verdict = ok_status();
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return ok_status();
  }
  if (!S_ISREG(info.st_mode)) {
    verdict = fail(refusal("NOT_A_REGULAR_FILE", "a kernel must be a regular file",
                           format("{} is {}", path, file_kind(info.st_mode))));
  } else {
    std::array<char, kRecordBytes> record{};
    const std::size_t size = read_front(fd, record.data(), record.size());
    const std::string_view id_word(record.data(), std::min<std::size_t>(size, 8));
    if (is_one_of(id_word, kDafIdWords)) {
      verdict = check_daf_record(path, record.data(), size,
                                 static_cast<std::uint64_t>(info.st_size));
    } else if (!is_one_of(id_word, kDasIdWords) && !is_text_kernel(fd, id_word)) {
      verdict = fail(refusal(
          "UNKNOWN_KERNEL_FORMAT",
          "the file is neither a binary kernel (DAF or DAS) nor a text kernel",
          format("{} begins with no kernel ID word (DAF/SPK, DAF/PCK, DAF/CK, NAIF/DAF, DAS/EK, "
                 "DAS/DSK, NAIF/DAS, KPL/...) and holds no \\begindata marker",
                 path)));
    }
  }
  ::close(fd);
  return verdict;
}

}  // namespace tavex::spice
