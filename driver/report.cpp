// The report line. A failed write is an error, never a silent success: a
// report lost on a full disk, a closed pipe or a file-size limit ends the
// run with status 1 and one line naming the cause.
#include "driver/report.h"

#include <cerrno>
#include <cstring>
#include <sstream>

std::string report_line(uint32_t count, long long milliseconds)
{
    const double seconds = static_cast<double>(milliseconds) / 1000.0;
    const double rate = static_cast<double>(count) / seconds;
    std::ostringstream line;
    line << "processed " << count << " numbers in " << seconds << " seconds (" << rate
         << " n/s)\n";
    return line.str();
}

std::string write_report(const std::string& line)
{
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    if (std::fflush(stdout) == 0 && written)
        return "";
    const int error = errno ? errno : EIO;
    return std::string("cannot write standard output: ") + std::strerror(error) + "\n";
}
