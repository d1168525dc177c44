// The shooting correctors' contact with the process: their progress lines
// on standard error.
#pragma once

#include <string>

namespace tavex::shooting {

// Writes `line` and a newline to standard error in one call, so lines of
// corrections running at once never interleave within a line.
void write_progress_line(const std::string& line);

}  // namespace tavex::shooting
