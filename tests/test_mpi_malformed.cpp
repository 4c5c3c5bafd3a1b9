// The tool in an mpi job beside a peer (tests/mpi_peer.cpp) that sends it a
// malformed message, in either role: too long, too short, of an unknown
// tag, out of turn, or no candidate of the job's size. Every such job ends,
// with the tool's one line naming the sender and what was wrong, a status
// that is not 0, no report and no prime; nothing lands beyond a buffer
// (the sanitizer run holds the tool to that).
#include "tests/job_test.h"
#include "tests/mpi_launch.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

class MpiMalformed : public JobTest {};

TEST_F(MpiMalformed, EveryMalformedMessageEndsTheJobInOneLine)
{
    const std::string from_0 = "malformed mpi message from rank 0: ";
    const std::string from_1 = "malformed mpi message from rank 1: ";
    const struct Case {
        bool tool_is_rank_0;  // else the peer is rank 0 and the tool its worker
        std::string send;
        std::string line;
    } cases[] = {
        {false, "big_work", from_0 + "a work message of 1048576 bytes, not 32"},
        {false, "short_work", from_0 + "a work message of 31 bytes, not 32"},
        {false, "one_byte_work", from_0 + "a work message of 1 byte, not 32"},
        {false, "big_stop", from_0 + "a stop message of 1048576 bytes"},
        {false, "tag_5", from_0 + "tag 5"},
        {false, "work_of_1", from_0 + "a work message that is not an odd number of 256 bits"},
        {false, "even_work", from_0 + "a work message that is not an odd number of 256 bits"},
        {true, "big_request", from_1 + "a request of 1048576 bytes"},
        {true, "tag_5", from_1 + "tag 5"},
        {true, "early_found", from_1 + "a found message before any work was sent to it"},
        {true, "early_stop", from_1 + "a found message of 0 bytes, not 32"},
        {true, "big_found", from_1 + "a found message of 1048576 bytes, not 32"},
        {true, "short_found", from_1 + "a found message of 31 bytes, not 32"},
        {true, "even_found", from_1 + "a found message that is not an odd number of 256 bits"},
        {true, "second_found", from_1 + "a message after its found message"},
    };
    for (const Case& c : cases) {
        const EveryDescendantEnded ended;
        const std::string shown = std::string(c.tool_is_rank_0 ? "worker " : "rank 0 ") + c.send;
        const std::string result = dir + "/p";
        const std::vector<std::string> tool = {"-n", "1", PRIMESEARCH_BINARY, "method=mpi",
                                               "size=256", "seed=1", "output=" + result};
        const std::vector<std::string> peer = {"-n", "1", PRIMESEARCH_MPI_PEER, "size=256",
                                               "send=" + c.send};
        std::vector<std::string> args = c.tool_is_rank_0 ? tool : peer;
        args.push_back(":");
        args.insert(args.end(), c.tool_is_rank_0 ? peer.begin() : tool.begin(),
                    c.tool_is_rank_0 ? peer.end() : tool.end());
        if (c.send == "second_found") {  // its rank 2 asks for work after the second
            args.insert(args.end(), {":", "-n", "1", PRIMESEARCH_MPI_PEER, "size=256",
                                     "send=after_rank_1"});
        }
        ProcessSetup setup;
        setup.env = mpi_job_env();
        StartedProcess job = start_process(MPI_LAUNCHER, args, setup);
        // The peer itself ends a job that goes on after 60 s.
        const int status = wait_process(job, 90);
        const std::string err = read_file(job.err_path);
        EXPECT_NE(status, -1) << shown << ": the job did not end";
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
        EXPECT_TRUE(has_line(err, c.line)) << shown << ": " << err;
        EXPECT_EQ(err.find("mpi_peer:"), std::string::npos) << shown << ": " << err;
        EXPECT_EQ(read_file(job.out_path).find("processed"), std::string::npos) << shown;
        EXPECT_TRUE(file_exists(result)) << shown;
        EXPECT_EQ(read_file(result), "") << shown;
    }
}

}  // namespace
