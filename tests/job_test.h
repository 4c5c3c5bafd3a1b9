// The fixture of a test that runs MPI jobs as real processes: each test has
// a scratch directory of its own, and whatever a job leaves running is ended
// after it, since the test process is the subreaper of every process a job
// starts.
#pragma once

#include "tests/mpi_launch.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class JobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { become_subreaper(); }
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override
    {
        end_every_descendant();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir;
};
