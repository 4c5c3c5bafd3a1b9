# The Spack package of primesearch. scripts/release.sh adds each release's
# version and checksum; tests/packaging/check_recipes.py holds the newest to
# the release, and the dependencies and build options to the project's.
from spack.package import *


class Primesearch(CMakePackage):
    """Finds one random probable prime of a requested bit length by one of
    four methods (a loop, a thread pool, an OpenMP team, an MPI job) and
    reports how fast it went through candidates."""

    homepage = "https://git.example.org/primesearch/primesearch"
    url = "https://git.example.org/primesearch/primesearch/releases/download/v0.1.0/primesearch-0.1.0.tar.gz"
    git = "https://git.example.org/primesearch/primesearch.git"

    license("MIT")

    version("main", branch="main")
    version("0.1.0", sha256="5cc41e793b3d7b7d457b10d269d56e4a23ee854ec5de75eba0b29068c9debb59")

    depends_on("cxx", type="build")
    depends_on("cmake@3.20:", type="build")
    depends_on("pkgconfig", type="build")
    depends_on("gmp")
    depends_on("boost@1.74: +thread")
    # Open MPI, or MPICH or an MPI built from it: the build reads which from
    # mpi.h, and stops on any other.
    depends_on("mpi")

    def cmake_args(self):
        mpi = self.spec["mpi"]
        return [
            self.define("PRIMESEARCH_TESTS", False),
            self.define("PRIMESEARCH_MPI", "openmpi" if mpi.name == "openmpi" else "mpich"),
            self.define("MPI_CXX_COMPILER", mpi.mpicxx),
            self.define("MPIEXEC_EXECUTABLE", join_path(mpi.prefix.bin, "mpiexec")),
        ]
