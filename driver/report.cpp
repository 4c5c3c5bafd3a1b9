// The run's output. A failed write is an error, never a silent success: a
// prime that did not reach its file, or a report lost on a full disk or a
// closed pipe, ends the run with status 1 and one line naming the cause.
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

std::string write_result(FILE* file, const std::string& name, const mpz_t prime)
{
    errno = 0;
    const bool written = gmp_fprintf(file, "%Zd", prime) >= 0 && !std::ferror(file);
    int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!closed && (written || !error))
        error = errno;
    if (written && closed)
        return "";
    return "cannot write output file " + name + ": " + std::strerror(error ? error : EIO) + "\n";
}
