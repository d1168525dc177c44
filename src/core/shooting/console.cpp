// Progress lines of the shooting correctors.
#include "core/shooting/console.hpp"

#include <cstdio>

namespace tavex::shooting {

void write_progress_line(const std::string& line) {
  std::string whole = line;
  whole += '\n';
  // NOTE: one fwrite takes the stream's lock once for the whole line.
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tavex::shooting
