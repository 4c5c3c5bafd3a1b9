// The start-up and shut-down cost of an MPI job, as each process sees it:
// rank 0 prints the longest MPI_Init of the job, and every rank prints its
// own MPI_Finalize, since nothing can be gathered after it.
//   mpiexec -n N init_finalize    (lines "init SECONDS" and "finalize SECONDS")
#include <mpi.h>

#include <chrono>
#include <cstdio>

namespace {

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const auto before_init = std::chrono::steady_clock::now();
    MPI_Init(&argc, &argv);
    double init = since(before_init);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    double longest = 0;
    MPI_Reduce(&init, &longest, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    if (rank == 0)
        std::printf("init %.4f\n", longest);
    std::fflush(stdout);
    const auto before_finalize = std::chrono::steady_clock::now();
    MPI_Finalize();
    std::printf("finalize %.4f\n", since(before_finalize));
    return 0;
}
