#pragma once
// Call tracing for the window smoke test and the start-up benchmark: when KEELPOST_TRACE_CALLS
// names a file, each called method's name is appended to it as one line (by the window once
// the answer has gone back to the page, by the loopback server as the call starts). Off (and
// free) otherwise.

#include <string_view>

namespace shell {

void traceCall(std::string_view method);

}  // namespace shell
