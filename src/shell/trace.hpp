#pragma once
// Call tracing for the window smoke test: when KEELPOST_TRACE_CALLS names a file, each called
// method's name is appended to it as one line. Off (and free) otherwise.

#include <string_view>

namespace shell {

void traceCall(std::string_view method);

}  // namespace shell
