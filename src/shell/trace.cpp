#include "shell/trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace shell {

void traceCall(std::string_view method) {
    static const char* const path = std::getenv("KEELPOST_TRACE_CALLS");
    if (!path || !*path) return;
    // One write of a whole line with O_APPEND keeps lines intact across threads and readers.
    std::string line(method);
    line += '\n';
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

}  // namespace shell
