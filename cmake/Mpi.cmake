# The MPI to build against and launch with, and every setting that differs
# between implementations, in one place. PRIMESEARCH_MPI (openmpi, the
# default, or mpich) picks compiler wrapper and launcher together; a library
# and a launcher of different implementations start every process as a job of
# its own, so that pairing stops the configure. Slurm's srun launches either,
# through the PMI plugin of the library (PMIx for Open MPI, PMI-2 for MPICH).
#
# For the tests and scripts this file sets (and writes to mpi-settings.sh in
# the build tree, for shell scripts to source):
#   PRIMESEARCH_MPI_IMPLEMENTATION  openmpi or mpich, as the library says of itself
#   PRIMESEARCH_MPI_ENV             a job's environment: run as root, more processes than
#                                   cores, no binding (jobs side by side share no core)
#   PRIMESEARCH_MPI_TCP_ENV         every message over TCP on the loopback interface
#   PRIMESEARCH_MPI_RANK_VARIABLES  where a started process finds its rank, first choice first
#   PRIMESEARCH_MPI_TCP_HANGS       why jobs over TCP cannot be relied on to finish; empty
#                                   where they can
#   PRIMESEARCH_OTHER_MPIEXEC       the other implementation's launcher, or NOTFOUND
#   PRIMESEARCH_OTHER_MPI_ENV       a job's environment under that launcher
# A leading space keeps CMake from wrapping a message: each stays one line.
if(PRIMESEARCH_MPI STREQUAL "openmpi")
  set(suffix openmpi)
elseif(PRIMESEARCH_MPI STREQUAL "mpich")
  set(suffix mpich)
else()
  message(FATAL_ERROR " PRIMESEARCH_MPI is ${PRIMESEARCH_MPI}: use openmpi or mpich")
endif()
# FindMPI caches what it found: another implementation needs a tree of its own.
if(DEFINED CACHE{PRIMESEARCH_MPI_CONFIGURED} AND NOT PRIMESEARCH_MPI_CONFIGURED STREQUAL PRIMESEARCH_MPI)
  message(FATAL_ERROR " this build tree is configured for ${PRIMESEARCH_MPI_CONFIGURED}; "
                      "configure a new one for PRIMESEARCH_MPI=${PRIMESEARCH_MPI}")
endif()
set(PRIMESEARCH_MPI_CONFIGURED ${PRIMESEARCH_MPI} CACHE INTERNAL "")

# Debian names each implementation's programs with a suffix; elsewhere the
# plain names are the only ones. Values given on the command line stand.
# A cross build takes no compiler wrapper, since those on PATH build for the
# host: the target's headers and library come from MPI_HOME, by default
# where Debian puts the target architecture's copy. The launcher is the
# host's, which starts the target's programs through the emulator.
if(CMAKE_CROSSCOMPILING)
  set(MPI_SKIP_COMPILER_WRAPPER TRUE)
  if(NOT MPI_HOME)
    set(MPI_HOME ${CMAKE_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/${suffix})
  endif()
  # FindMPI guesses without a wrapper only on Windows: name its parts.
  find_path(MPI_CXX_ADDITIONAL_INCLUDE_DIRS mpi.h PATHS ${MPI_HOME}/include NO_DEFAULT_PATH)
  find_library(MPI_mpi_LIBRARY NAMES mpi mpich PATHS ${MPI_HOME}/lib NO_DEFAULT_PATH)
  set(MPI_CXX_LIB_NAMES mpi CACHE STRING "MPI libraries, by their MPI_<name>_LIBRARY")
  set(MPI_CXX_SKIP_MPICXX TRUE)
  set(mpi_source "the MPI in ${MPI_HOME}")
else()
  find_program(MPI_CXX_COMPILER NAMES mpicxx.${suffix} mpicxx mpic++ DOC "MPI C++ compiler wrapper")
  set(mpi_source ${MPI_CXX_COMPILER})
endif()
find_program(MPIEXEC_EXECUTABLE NAMES mpiexec.${suffix} mpiexec mpirun DOC "MPI launcher")
find_package(MPI REQUIRED COMPONENTS CXX)

# What the library is: its own header says.
set(library "")
foreach(dir IN LISTS MPI_CXX_INCLUDE_DIRS)
  if(EXISTS "${dir}/mpi.h")
    file(STRINGS "${dir}/mpi.h" defines REGEX "^#define (OPEN_MPI|MPICH_VERSION) ")
    if(defines MATCHES "OPEN_MPI")
      set(library openmpi)
    elseif(defines MATCHES "MPICH_VERSION")
      set(library mpich)
    endif()
    break()
  endif()
endforeach()
# What the launcher is: its own --version says (Open MPI's runtime calls
# itself OpenRTE or Open MPI; MPICH's launcher is Hydra; Slurm's srun says
# "slurm VERSION", or, where it finds no Slurm configuration, fails in lines
# that start "srun: ").
execute_process(COMMAND ${MPIEXEC_EXECUTABLE} --version OUTPUT_VARIABLE said ERROR_VARIABLE said
                RESULT_VARIABLE status TIMEOUT 20)
set(launcher "")
if(said MATCHES "OpenRTE|Open MPI|open-mpi")
  set(launcher openmpi)
elseif(said MATCHES "HYDRA")
  set(launcher mpich)
elseif(said MATCHES "^slurm [0-9]|(^|\n)srun: ")
  set(launcher srun)
endif()

set(name_openmpi "Open MPI")
set(name_mpich "MPICH")
set(name_srun "Slurm")
# srun starts the processes of either MPI through Slurm's PMI plugin for it:
# Open MPI speaks PMIx (Debian's has no PMI-2), MPICH PMI-2 (its PMI-1 client
# too, which Slurm's pmi2 plugin serves).
set(srun_plugin_openmpi pmix)
set(srun_plugin_mpich pmi2)
if(NOT library)
  message(FATAL_ERROR " cannot tell which MPI ${mpi_source} builds against; "
                      "this project knows Open MPI and MPICH")
endif()
if(NOT launcher)
  message(FATAL_ERROR " cannot tell which MPI launcher ${MPIEXEC_EXECUTABLE} is; "
                      "give MPIEXEC_EXECUTABLE the ${name_${library}} launcher")
endif()
if(NOT library STREQUAL launcher AND NOT launcher STREQUAL "srun")
  message(FATAL_ERROR " MPI library and launcher differ: ${MPI_CXX_COMPILER} builds against "
                      "${name_${library}}, but ${MPIEXEC_EXECUTABLE} is the ${name_${launcher}} launcher")
endif()
set(PRIMESEARCH_MPI_IMPLEMENTATION ${library})

# A job's environment for each launcher. Hydra runs as root, oversubscribes
# and leaves processes unbound by default; srun's jobs take the plugin of
# the library (SLURM_MPI_TYPE is srun's --mpi).
set(env_openmpi OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    OMPI_MCA_rmaps_base_oversubscribe=1 OMPI_MCA_hwloc_base_binding_policy=none)
set(env_mpich HYDRA_BINDING=none)
set(PRIMESEARCH_MPI_ENV ${env_${library}})
if(launcher STREQUAL "srun")
  list(APPEND PRIMESEARCH_MPI_ENV SLURM_MPI_TYPE=${srun_plugin_${library}})
  message(STATUS "MPI: ${name_${library}} (from ${mpi_source}), launched by ${MPIEXEC_EXECUTABLE} "
                 "through Slurm's ${srun_plugin_${library}} plugin (srun --mpi=${srun_plugin_${library}})")
else()
  message(STATUS "MPI: ${name_${library}} (from ${mpi_source}), launched by ${MPIEXEC_EXECUTABLE}")
endif()
# The other implementation's launcher, for the tests of a program started by
# the wrong one; NOTFOUND where that implementation is not installed.
if(library STREQUAL "openmpi")
  set(other mpich)
else()
  set(other openmpi)
endif()
find_program(PRIMESEARCH_OTHER_MPIEXEC NAMES mpiexec.${other}
             DOC "The launcher of the MPI implementation this tree is not built against")
set(PRIMESEARCH_OTHER_MPI_ENV ${env_${other}})

if(library STREQUAL "openmpi")
  set(PRIMESEARCH_MPI_TCP_ENV OMPI_MCA_btl=self,tcp OMPI_MCA_btl_tcp_if_include=lo
      OMPI_MCA_oob_tcp_if_include=lo)
  set(PRIMESEARCH_MPI_RANK_VARIABLES OMPI_COMM_WORLD_RANK PMIX_RANK)
  set(PRIMESEARCH_MPI_TCP_HANGS "")
else()
  # Processes on one host would otherwise talk through shared memory whatever
  # UCX is told; NOLOCAL sends everything through UCX, and UCX through TCP.
  set(PRIMESEARCH_MPI_TCP_ENV MPIR_CVAR_NOLOCAL=1 UCX_TLS=tcp UCX_NET_DEVICES=lo)
  set(PRIMESEARCH_MPI_RANK_VARIABLES PMI_RANK PMIX_RANK)
  # UCX 1.13's TCP transport stops progressing while endpoints are closed:
  # a job whose processes talk TCP hangs in MPI_Finalize in many runs, with
  # three or more processes in most, with two on a busy machine. Only shared
  # memory (or CMA) between the processes avoids it, which is no TCP test.
  set(PRIMESEARCH_MPI_TCP_HANGS "MPICH jobs over UCX TCP hang in MPI_Finalize in many runs")
endif()

# The same for shell scripts, with what jobs across hosts need: a hostfile
# line, and the environment that starts remote processes through a given
# program in place of ssh and keeps all traffic on one network.
list(JOIN PRIMESEARCH_MPI_ENV " " env_words)
list(JOIN PRIMESEARCH_MPI_TCP_ENV " " tcp_env_words)
list(JOIN PRIMESEARCH_MPI_RANK_VARIABLES " " rank_words)
if(library STREQUAL "openmpi")
  set(hostfile_line [[echo "$1 slots=$2"]])
  set(remote_env [[echo OMPI_MCA_plm_rsh_agent="$1" OMPI_MCA_plm_rsh_no_tree_spawn=1 \
    OMPI_MCA_oob_tcp_if_include="$2" OMPI_MCA_btl_tcp_if_include="$2" OMPI_MCA_btl=self,vader,tcp]])
else()
  set(hostfile_line [[echo "$1:$2"]])
  set(remote_env [[echo HYDRA_LAUNCHER=rsh HYDRA_LAUNCHER_EXEC="$1" HYDRA_IFACE="$3" UCX_TLS=tcp \
    UCX_NET_DEVICES="$3"]])
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/mpi-settings.sh @ONLY CONTENT [[
# The MPI of this build tree, written by cmake/Mpi.cmake: source it.
mpi_implementation=@library@
mpiexec=@MPIEXEC_EXECUTABLE@
mpi_env=(@env_words@)
mpi_tcp_env=(@tcp_env_words@)
mpi_rank_variables=(@rank_words@)
mpi_tcp_hangs="@PRIMESEARCH_MPI_TCP_HANGS@"
# mpi_hostfile_line HOST SLOTS
mpi_hostfile_line() { @hostfile_line@; }
# mpi_remote_env AGENT SUBNET INTERFACE: NAME=value words for a job across
# hosts, started through AGENT HOST COMMAND... and kept on SUBNET (INTERFACE).
mpi_remote_env() { @remote_env@; }
]])
