// The result file as real processes leave it: runs writing one file at the
// same time leave one whole prime of theirs, never a mix of two; the file
// keeps its owner, mode, links and kind (a symbolic link, a FIFO, a file
// with a second name, a file in a directory the run cannot write to); and
// no file of the tool's own is left beside it.
#include "tests/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class ResultFile : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // The names in dir, but the given ones.
    std::set<std::string> others(const std::set<std::string>& known) const
    {
        std::set<std::string> names;
        DIR* listing = ::opendir(dir.c_str());
        while (const dirent* entry = listing ? ::readdir(listing) : nullptr) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && !known.count(name))
                names.insert(name);
        }
        if (listing)
            ::closedir(listing);
        return names;
    }
    std::string dir;
};

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// Sizes whose primes differ in length, so that a shorter prime written over
// a longer one in place would keep the longer one's tail.
struct Writer {
    int size, seed;
};
const Writer WRITERS[] = {{256, 1}, {256, 2}, {200, 3}, {320, 4}};

TEST_F(ResultFile, RunsWritingOneFileAtOnceLeaveOneWholePrime)
{
    prepare_prime_test();
    std::set<std::string> primes;
    std::string command;
    for (const Writer& w : WRITERS) {
        primes.insert(first_prime_of_sequence(w.seed, w.size).prime);
        command += std::string(PRIMESEARCH_BINARY) + " method=simple size=" +
                   std::to_string(w.size) + " seed=" + std::to_string(w.seed) + " output=" +
                   quoted(dir + "/same") + " >/dev/null & ";
    }
    ASSERT_EQ(primes.size(), std::size(WRITERS));
    std::set<size_t> lengths;
    for (const std::string& p : primes)
        lengths.insert(p.size());
    ASSERT_GT(lengths.size(), 1u) << "the writers' primes must differ in length";

    // Every round starts all writers at once; the file is read after each.
    command += "wait";
    for (int round = 0; round < 8; ++round) {
        const ProcessResult r = run_process("/bin/sh", {"-c", command});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "round " << round;
        const std::string text = read_file(dir + "/same");
        EXPECT_TRUE(primes.count(text)) << "round " << round << ": " << text;
    }
    EXPECT_EQ(others({"same"}), std::set<std::string>{});
}

// A name that is not a plain file of its own: the prime reaches what the
// name stands for, and the name stays what it was.
TEST_F(ResultFile, LinksFifosAndModesAreKept)
{
    prepare_prime_test();
    const Answer answer = first_prime_of_sequence(9, 96);
    const std::vector<std::string> args = {"method=simple", "size=96", "seed=9"};
    const auto run_into = [&](const std::string& name, const ProcessSetup& setup = {}) {
        std::vector<std::string> all = args;
        all.push_back("output=" + name);
        return run_process(PRIMESEARCH_BINARY, all, setup);
    };

    // A symbolic link, also through a second link and with a relative
    // target: the link stays, its final target gets the prime.
    std::ofstream(dir + "/target") << "old";
    ASSERT_EQ(::symlink("target", (dir + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/link").c_str(), (dir + "/link2").c_str()), 0);
    for (const std::string name : {"link", "link2"}) {
        const ProcessResult r = run_into(dir + "/" + name);
        EXPECT_EQ(r.status, 0) << name << r.err;
        struct stat info;
        ASSERT_EQ(::lstat((dir + "/" + name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << name << " is no longer a link";
        EXPECT_EQ(read_file(dir + "/target"), answer.prime) << name;
    }

    // A file with a second name: both names still share it.
    std::ofstream(dir + "/first") << "old";
    ASSERT_EQ(::link((dir + "/first").c_str(), (dir + "/second").c_str()), 0);
    ProcessResult r = run_into(dir + "/second");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/first"), answer.prime);
    EXPECT_EQ(read_file(dir + "/second"), answer.prime);

    // Mode, and as root the owner, of a file the run replaces.
    const std::string kept = dir + "/kept";
    std::ofstream(kept) << "old";
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(kept.c_str(), 4321, 4322), 0);
    }
    r = run_into(kept);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat info;
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4322u);
    }
    EXPECT_EQ(read_file(kept), answer.prime);

    // A FIFO: a reader gets the prime as the run writes it.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_file(fifo); });
    r = run_into(fifo);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, answer.prime);
    EXPECT_EQ(others({"target", "link", "link2", "first", "second", "kept", "fifo"}),
              std::set<std::string>{});

    // A file the run may write in a directory it may not: as root the run
    // is another user (see limit_threads), and the file is written in place.
    if (root) {
        const std::string closed = dir + "/closed";
        ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        std::ofstream(closed + "/p") << "old";
        ASSERT_EQ(::chmod((closed + "/p").c_str(), 0666), 0);
        ProcessSetup other_user;
        other_user.max_tasks = 64;
        r = run_into(closed + "/p", other_user);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(closed + "/p"), answer.prime);
        ASSERT_EQ(::stat((closed + "/p").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
    }
}

// Standard output named as the result file (/dev/stdout) is written as it
// is opened, never replaced: the file that standard output goes to stays
// the same file, with the prime at its start.
TEST_F(ResultFile, StandardOutputAsResultFileIsWrittenAsOpened)
{
    prepare_prime_test();
    const std::string out = dir + "/out";
    std::ofstream(out) << "old";
    struct stat before, after;
    ASSERT_EQ(::stat(out.c_str(), &before), 0);
    ProcessSetup to_file;
    to_file.stdout_path = out;
    const ProcessResult r = run_process(
        PRIMESEARCH_BINARY, {"method=simple", "size=64", "seed=2", "output=/dev/stdout"}, to_file);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    const std::string prime = first_prime_of_sequence(2, 64).prime;
    EXPECT_EQ(read_file(out).substr(0, prime.size()), prime);
    EXPECT_EQ(others({"out"}), std::set<std::string>{});
}

}  // namespace
