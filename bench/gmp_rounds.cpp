// GMP's Miller-Rabin rounds alone, the yardstick of a search whose first
// candidate is prime: the one-round loop (mpz_powm) with mr_rounds = 128 on
// the number in the file named by argv[1], bases from a state seeded with
// argv[2]. Prints the milliseconds the rounds took and the verdict.
#include "prime/miller_rabin.h"
#include "prime/random_state.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE SEED\n", argv[0]);
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "r");
    if (!file) {
        std::perror(argv[1]);
        return 2;
    }
    mpz_t n;
    mpz_init(n);
    const bool read = mpz_inp_str(n, file, 10) > 0;
    std::fclose(file);
    if (!read) {
        std::fprintf(stderr, "%s: no number\n", argv[1]);
        return 2;
    }
    MillerRabin record;
    gmp_randstate_t state;
    init_seeded_state(state, std::atoi(argv[2]));
    mr_rounds = MR_ROUNDS;
    const auto start = std::chrono::steady_clock::now();
    const bool prime = miller_rabin_reference(record, state, n);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f ms, %s\n", ms, prime ? "passes" : "fails");
    gmp_randclear(state);
    mpz_clear(n);
    return 0;
}
