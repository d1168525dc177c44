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
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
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

// NOTE: the toolkit reads the first 132 characters of a line and drops
// the rest; it reads on with the next line. A NUL byte is an ordinary
// character to it, neither a blank nor a line's end: a line holding one is
// no section marker, a quoted value keeps it, a number followed by one is
// no number (the load fails), and after a list's closing parenthesis it
// goes unread with the rest of that line. Only a listed file's name ends
// at its first NUL byte, where the file system is handed it as a C string.
constexpr std::size_t kLineChars = 132;

// Where the line that starts a block ends: its first line feed or carriage
// return, or the block's size.
std::size_t line_end(std::string_view block) {
  auto first = [&](char c, std::size_t n) {
    const void* found = std::memchr(block.data(), c, n);
    return found == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(found) -
                                                           block.data());
  };
  return first('\r', first('\n', block.size()));
}

// Calls block(bytes) for every block of the file in order, until it
// returns false or the file ends; ends early once the run is interrupted.
// The buffer is on the heap: Python threads may run with small stacks.
template <class Block>
void for_each_block(int fd, Block block) {
  std::vector<char> buffer(1 << 18);
  off_t offset = 0;
  for (;;) {
    if (interrupt_requested()) return;
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    offset += n;
    if (!block(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return;
  }
}

// Calls line(head) for every line of the file, head being the line's first
// kLineChars bytes, until it returns false or the file ends. As the toolkit
// reads a text kernel, a line ends at a line feed or at a carriage return
// (CR LF thus leaves an empty line between), and a NUL byte is an ordinary
// byte here: each caller decides what it means. A full head is handed over
// at once and the rest of its line is skipped unkept, so that a file of
// any size is read in bounded memory, and a caller can stop at its first
// bytes. The scan ends early once the run is interrupted.
template <class Line>
void for_each_line(int fd, Line line) {
  std::string head;
  bool head_given = false;  // the rest of the current line is skipped
  bool stopped = false;
  for_each_block(fd, [&](std::string_view block) {
    while (!block.empty()) {
      const std::size_t end = line_end(block);
      if (!head_given) {
        head.append(block.substr(0, std::min(end, kLineChars - head.size())));
        if (head.size() == kLineChars) {
          if (!line(std::string_view(head))) return !(stopped = true);
          head_given = true;
        }
      }
      if (end == block.size()) break;
      if (!head_given && !line(std::string_view(head))) return !(stopped = true);
      head.clear();
      head_given = false;
      block.remove_prefix(end + 1);
    }
    return true;
  });
  if (!stopped && !head_given && !head.empty()) line(std::string_view(head));
}

// NOTE: zero bytes in a text kernel are mostly stray: a buffer written
// whole (its terminating NUL), padding after the last section, a NUL
// typed into a line. They are left to the toolkit, which loads such a file
// (or refuses it in its own words: a NUL right after a number). A long
// run is no text: it is a hole, the unwritten part of a sparse,
// preallocated or half-copied file (whole pages of zeros), which the
// toolkit would read through to its end, a gigabyte taking many seconds
// with the interpreter lock held. 64 KiB is sixteen pages, far beyond any
// padding.
constexpr std::uint64_t kHoleBytes = std::uint64_t{1} << 16;

// Where the file's first hole starts: a run of at least kHoleBytes zero
// bytes. None when there is none, or when the scan was interrupted first.
std::optional<std::uint64_t> hole_start(int fd) {
  std::optional<std::uint64_t> found;
  std::uint64_t offset = 0;     // of the block
  std::uint64_t run_start = 0;  // of the run of zeros that ends the bytes seen so far
  std::uint64_t run_bytes = 0;
  for_each_block(fd, [&](std::string_view block) {
    std::size_t at = 0;
    while (at < block.size()) {
      if (run_bytes == 0) {
        at = block.find('\0', at);
        if (at == std::string_view::npos) break;
        run_start = offset + at;
      }
      const std::size_t end = std::min(block.find_first_not_of('\0', at), block.size());
      run_bytes += end - at;
      if (run_bytes >= kHoleBytes) {
        found = run_start;
        return false;
      }
      if (end < block.size()) run_bytes = 0;
      at = end;
    }
    offset += block.size();
    return true;
  });
  return found;
}

// The text of a line before its first NUL byte.
std::string_view before_nul(std::string_view line) { return line.substr(0, line.find('\0')); }

std::string_view trim_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

constexpr std::string_view kBeginData = "\\begindata";
constexpr std::string_view kBeginText = "\\begintext";

// A text kernel opens with its "KPL/" ID word or, in older kernels,
// carries a \begindata marker; a NUL byte before either marks a binary
// file that is no kernel (a file of zeros is told at its first line).
bool is_text_kernel(int fd, std::string_view front) {
  if (front.substr(0, 4) == "KPL/") return true;
  bool found = false;
  for_each_line(fd, [&](std::string_view line) {
    const std::string_view text = before_nul(line);
    found = text.find(kBeginData) != std::string_view::npos;
    return !found && text.size() == line.size();
  });
  return found;
}

// The three variables of a meta-kernel that name the files it loads, as
// the kernel pool reads them: in data sections only, one assignment
// starting on each line, "=" replacing the values so far and "+="
// appending, a value list in parentheses (it may span lines) or every value
// on the assignment's line, strings in single quotes with '' standing for
// one quote. Anything else the pool
// would refuse, and then loads nothing, so it is passed over here.
class MetaKernelLists {
 public:
  std::vector<std::string> kernels, symbols, values;

  void read_line(std::string_view line) {
    const std::string_view marker = trim_blanks(line);
    if (marker == kBeginData || marker == kBeginText) {
      in_data_ = marker == kBeginData;
      in_list_ = false;  // a list left open at a section's end is refused
      return;
    }
    if (!in_data_) return;
    std::size_t at = 0;
    if (!in_list_ && !read_assignment(line, at)) return;
    read_values(line, at);
  }

 private:
  static void skip(std::string_view line, std::size_t& at, std::string_view chars) {
    while (at < line.size() && chars.find(line[at]) != std::string_view::npos) ++at;
  }

  // The name, the operator and the start of the value; false when the line
  // holds no assignment.
  bool read_assignment(std::string_view line, std::size_t& at) {
    skip(line, at, " \t");
    const std::size_t name_start = at;
    while (at < line.size() && std::string_view(" \t=+(").find(line[at]) == std::string_view::npos) {
      ++at;
    }
    const std::string_view name = line.substr(name_start, at - name_start);
    skip(line, at, " \t");
    const bool append = line.substr(at, 2) == "+=";
    if (name.empty() || !(append || line.substr(at, 1) == "=")) return false;
    at += append ? 2 : 1;
    target_ = name == "KERNELS_TO_LOAD" ? &kernels
              : name == "PATH_SYMBOLS"  ? &symbols
              : name == "PATH_VALUES"   ? &values
                                        : nullptr;
    if (target_ != nullptr && !append) target_->clear();
    skip(line, at, " \t");
    in_list_ = at < line.size() && line[at] == '(';
    if (in_list_) ++at;
    return true;
  }

  // Values up to the list's end, or up to the line's end or a ')' for a
  // plain assignment (which takes every value on its line); the rest of the
  // line after a ')' is not read.
  void read_values(std::string_view line, std::size_t& at) {
    for (;;) {
      skip(line, at, " \t,");
      if (at >= line.size()) return;
      if (line[at] == ')') {
        in_list_ = false;
        return;
      }
      if (line[at] == '\'') {
        std::string text;
        if (!read_string(line, at, text)) return;
        if (target_ != nullptr) target_->push_back(std::move(text));
      } else {
        while (at < line.size() && std::string_view(" \t,)").find(line[at]) == std::string_view::npos) {
          ++at;
        }
      }
    }
  }

  static bool read_string(std::string_view line, std::size_t& at, std::string& text) {
    for (++at;;) {
      const std::size_t quote = line.find('\'', at);
      if (quote == std::string_view::npos) return false;
      text.append(line.substr(at, quote - at));
      at = quote + 1;
      if (at >= line.size() || line[at] != '\'') return true;
      text.push_back('\'');
      ++at;
    }
  }

  bool in_data_ = false;
  bool in_list_ = false;
  std::vector<std::string>* target_ = nullptr;
};

std::string_view drop_trailing_blanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// Strings whose last non-blank character is '+' continue in the next one.
std::vector<std::string> join_continued(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  bool continued = false;
  for (const std::string& part : parts) {
    std::string_view text = part;
    const std::string_view kept = drop_trailing_blanks(text);
    const bool continues = !kept.empty() && kept.back() == '+';
    if (continues) text = kept.substr(0, kept.size() - 1);
    if (continued) {
      out.back().append(text);
    } else {
      out.emplace_back(text);
    }
    continued = continues;
  }
  return out;
}

// NOTE: beyond any path the system can open; a symbol whose value names
// itself would grow for ever.
constexpr std::size_t kMaxListedName = 1 << 13;

// Every "$SYMBOL" replaced by its value without its trailing blanks (as the
// toolkit inserts it), scanning on from just after the '$' (so a value is
// not expanded again unless it names its own symbol further on); at one
// place the longest symbol that matches, the first listed among equals.
std::string substitute_symbols(std::string name, const std::vector<std::string>& symbols,
                               const std::vector<std::string>& values) {
  for (std::size_t at = name.find('$'); at != std::string::npos && name.size() <= kMaxListedName;
       at = name.find('$', at + 1)) {
    std::optional<std::string_view> best;
    std::size_t best_length = 0;
    for (std::size_t k = 0; k < symbols.size(); ++k) {
      const std::string_view symbol = drop_trailing_blanks(symbols[k]);
      if (symbol.size() > best_length && name.compare(at + 1, symbol.size(), symbol) == 0) {
        best = drop_trailing_blanks(values[k]);
        best_length = symbol.size();
      }
    }
    if (best) name.replace(at, best_length + 1, *best);
  }
  return name;
}

// The files a meta-kernel's KERNELS_TO_LOAD names, as the toolkit will open
// them; none for another text kernel.
std::vector<std::string> listed_kernels(int fd) {
  MetaKernelLists lists;
  for_each_line(fd, [&](std::string_view line) {
    lists.read_line(line);
    return true;
  });
  std::vector<std::string> names = join_continued(lists.kernels);
  const std::vector<std::string> values = join_continued(lists.values);
  // NOTE: with unequal counts the toolkit refuses the meta-kernel before it
  // opens any file; the names are still checked as they stand.
  if (lists.symbols.size() == values.size()) {
    for (std::string& name : names) name = substitute_symbols(std::move(name), lists.symbols, values);
  }
  return names;
}

Status<Error> check_file(const std::string& path, bool follow_list);

// The refusal of the first file the meta-kernel lists that a direct load
// would refuse. Files a listed kernel lists in turn are not followed: the
// toolkit refuses such a kernel before it reads its list.
Status<Error> check_listed_kernels(int fd) {
  for (const std::string& name : listed_kernels(fd)) {
    if (auto checked = check_file(name, false); !checked) return checked;
  }
  return ok_status();
}

// The file the toolkit opens for a name: the name without its trailing
// blanks (a Fortran text), up to its first NUL byte (the C string the file
// system is handed; a meta-kernel's quoted value may hold one).
std::string opened_file(std::string_view name) {
  name = name.substr(0, name.find_last_not_of(' ') + 1);
  return std::string(name.substr(0, name.find('\0')));
}

Status<Error> check_file(const std::string& listed, bool follow_list) {
  const std::string opened = opened_file(listed);
  // NOTE: named up to its NUL byte, as the toolkit's own messages name it.
  const std::string path = listed.substr(0, listed.find('\0'));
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
    } else if (const auto zeros = is_one_of(id_word, kDasIdWords) ? std::nullopt
                                                                   : hole_start(fd)) {
      verdict = fail(refusal("UNKNOWN_KERNEL_FORMAT",
                             "the text kernel holds a run of zero bytes where text belongs",
                             format("{}: zero bytes from byte {} on, where a text kernel holds "
                                    "text",
                                    path, *zeros)));
    } else if (follow_list && !is_one_of(id_word, kDasIdWords)) {
      // NOTE: the toolkit opens a meta-kernel's files inside the load, and
      // blocks on a FIFO or reads a device for ever: they are looked at
      // first, as if each were given directly.
      verdict = check_listed_kernels(fd);
    }
  }
  ::close(fd);
  // NOTE: an interrupted scan saw only part of the file: whatever it found
  // so far is no verdict.
  if (interrupt_stopped()) {
    return fail(refusal("INTERRUPTED", "the look at the file was interrupted",
                        format("{}: interrupted before its end was read", path)));
  }
  return verdict;
}

}  // namespace

Status<Error> check_kernel_file(const std::string& path) { return check_file(path, true); }

}  // namespace tavex::spice
