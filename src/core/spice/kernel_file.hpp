// The look at a kernel file before the toolkit loads it: the toolkit
// blocks on a FIFO, trusts a DAF file record's counts when it reads the
// summaries (an impossible record ends in a crash at the first query), and
// loads any other file as a text kernel, so these are refused here first.
#pragma once

#include <string>

#include "core/base/result.hpp"
#include "core/spice/cspice.hpp"

namespace tavex::spice {

// Success when `path` names a regular file that is a binary kernel (DAF or
// DAS) with a possible file record or a text kernel; otherwise a record
// naming the problem. A path that cannot be opened is left to the toolkit,
// which reports it in its own words.
Status<cspice::error::Error> check_kernel_file(const std::string& path);

}  // namespace tavex::spice
