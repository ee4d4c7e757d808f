// A child that starts as qvlt-invoke does: platform::open_closed_standard_streams() first. It then
// reads its standard input to the end through the C runtime's descriptor 0 (as qvlt-invoke's
// --stdin reads) and writes the bytes back to standard output with a line feed after them through
// stdio (as the headless host writes an answer line).
#include "platform/standard_streams.h"

#include <cstdio>
#include <io.h>
#include <string>

int main()
{
    if (!qvlt::platform::open_closed_standard_streams())
        return 1;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        int const read = _read(0, buffer, sizeof buffer);
        if (read <= 0)
            break;
        bytes.append(buffer, std::size_t(read));
    }
    bytes += '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    return 0;
}
