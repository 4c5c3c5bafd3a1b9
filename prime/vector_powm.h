// The vector exponentiation: four bases raised to one exponent modulo one
// odd n at once, one number to each 64-bit lane of a 256-bit vector, in
// Montgomery form. Two kernels share the schedule, the record and the
// verdicts: AVX2 (vpmuludq, digits of 26-28 bits; prime/vector_powm.cpp)
// and AVX-512 IFMA (vpmadd52luq/huq, digits of 52 bits;
// prime/ifma_powm.cpp), each file stating the bounds that keep it exact.
// Both are built into every x86-64 binary and run only on a CPU that has
// them. The Miller-Rabin rounds after a candidate's first run on one in
// batches of four.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t POWM_LANES = 4;
// Zero digits below and above every number that a kernel multiplies.
constexpr size_t POWM_GUARD = 4;

// The kernels, fastest first.
enum class PowmKernel { IFMA, AVX2 };

// One digit of four numbers, a vector's worth.
struct alignas(32) Lanes {
    uint64_t v[POWM_LANES];
};

// Square squarings times, then multiply by the odd power table[index]; the
// window schedule of an exponent, the same for every lane.
struct WindowStep {
    uint32_t squarings;
    uint32_t index;
};

// The kernel's work record for one modulus, reused from candidate to
// candidate: prepared per modulus, its buffers grown to the largest modulus
// seen and then kept. Owns its GMP integers; never copied.
struct VectorPowm {
    // Per modulus: the kernel works modulo m = n * (-1/n mod 2^r), a
    // multiple of n that is -1 modulo 2^r, held in digits of r = radix_bits
    // bits (every lane the same); R mod n and n - (R mod n), what a value
    // congruent to 1 or -1 is in Montgomery form; the exponent's schedule,
    // starting from table[first].
    unsigned radix_bits = 0;
    size_t digits = 0;
    uint32_t s = 0;
    uint32_t first = 0;
    size_t table_size = 0;
    std::vector<WindowStep> schedule;
    std::vector<Lanes> m;
    mpz_t modulus;
    mpz_t multiple;
    mpz_t unit;
    mpz_t minus_unit;
    // Per batch: the odd powers, the running value and the scratch of a
    // multiplication.
    std::vector<Lanes> table, acc, product, q, twice, columns;
    // The kernel's Montgomery multiplication and squaring (out = a*b/R,
    // a*a/R modulo m, below 2m; out is neither input).
    void (*multiply)(VectorPowm&, Lanes* out, const Lanes* a, const Lanes* b) = nullptr;
    void (*square)(VectorPowm&, Lanes* out, const Lanes* a) = nullptr;
    mpz_t scratch;
    // The bases of a batch, 0 <= base < n; filled by the caller.
    mpz_t base[POWM_LANES];

    VectorPowm();
    ~VectorPowm();
    VectorPowm(const VectorPowm&) = delete;
    VectorPowm& operator=(const VectorPowm&) = delete;
};

// Whether this build carries the AVX2 kernel and this CPU runs it; the CPU
// is asked once.
bool cpu_runs_vector_powm();
// The same for the kernel named (prime/ifma_powm.h for IFMA).
bool cpu_runs_powm_kernel(PowmKernel kernel);
const char* powm_kernel_name(PowmKernel kernel);

// Prepares k for the odd modulus n >= 3, the exponent e >= 1 and, for
// vector_rounds, the number s of squarings that may follow (n-1 = e * 2^s in
// a Miller-Rabin round), on the kernel named. Precondition:
// cpu_runs_powm_kernel(kernel), and n within that kernel's largest size.
void vector_powm_prepare(VectorPowm& k, const mpz_t n, const mpz_t e, uint32_t s,
                         PowmKernel kernel = PowmKernel::AVX2);

// The sliding-window schedule of the exponent e >= 1 into k.schedule,
// k.first and k.table_size; it depends on e alone, so the first round on one
// number (prime/first_round_ifma.cpp) runs it too.
void build_schedule(VectorPowm& k, const mpz_t e);

// result[i] = base[i]^e mod n for the four lanes (result may be k.base).
void vector_powm(VectorPowm& k, mpz_t* result);

// The Miller-Rabin verdicts of the first count bases (1 <= count <= 4;
// the other lanes compute a copy of lane 0): passes[i] is what
// strong_probable_prime answers for base[i], 2 <= base[i] <= n-1.
void vector_rounds(VectorPowm& k, size_t count, bool* passes);
