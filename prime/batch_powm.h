// Batched exponentiation: up to eight bases raised to one exponent modulo
// one odd n at once, one number to each 64-bit lane of a vector, in
// Montgomery form. This file's code holds what every kernel shares: the
// record, the exponent's window schedule, the digits, the power loop and the
// Miller-Rabin verdicts. A kernel (prime/rounds_avx2.cpp,
// prime/rounds_avx512.cpp, prime/rounds_ifma256.cpp,
// prime/rounds_ifma512.cpp) is only its Montgomery multiplication and
// squaring on its number of lanes, each file or the header it shares
// stating the bounds that keep it exact.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// The most lanes a kernel has: eight 64-bit lanes of a 512-bit vector.
constexpr size_t MAX_LANES = 8;
// Zero digits below and above every number that a kernel multiplies.
constexpr size_t POWM_GUARD = 4;

// Storage whose start is aligned for a 512-bit load.
template <class T>
struct Aligned64 {
    using value_type = T;
    Aligned64() = default;
    template <class U>
    Aligned64(const Aligned64<U>&)
    {
    }
    T* allocate(size_t count) { return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(64))); }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(64)); }
    bool operator==(const Aligned64&) const { return true; }
    bool operator!=(const Aligned64&) const { return false; }
};
// Numbers of a batch, digit-major: digit j of lane i is word j * lanes + i,
// so that digit j of every lane is one vector.
using Words = std::vector<uint64_t, Aligned64<uint64_t>>;

struct BatchPowm;

// The digits L of radix 2^r for n of bits bits: the fewest with R = 2^(rL)
// >= 4m, m = n * (-1/n mod 2^r) having up to r bits more than n.
constexpr size_t powm_digits(size_t bits, unsigned r)
{
    return (bits + r + 2 + r - 1) / r;
}

// A kernel: lanes numbers at once; n of up to largest_bits bits (its
// columns' bound); radix_bits(bits) the digit size it takes for n of bits
// bits; its Montgomery multiplication and squaring (out = a*b/R, a*a/R
// modulo m, below 2m for inputs below 2m; out is neither input, and the
// inputs have their POWM_GUARD zero digits above).
struct BatchKernel {
    size_t lanes;
    size_t largest_bits;
    unsigned (*radix_bits)(size_t bits);
    void (*multiply)(BatchPowm&, uint64_t* out, const uint64_t* a, const uint64_t* b);
    void (*square)(BatchPowm&, uint64_t* out, const uint64_t* a);
};

// Square squarings times, then multiply by the odd power table[index]; the
// window schedule of an exponent, the same for every lane.
struct WindowStep {
    uint32_t squarings;
    uint32_t index;
};

// The work record for one modulus, reused from candidate to candidate:
// prepared per modulus, its buffers grown to the largest modulus seen and
// then kept. Owns its GMP integers; never copied.
struct BatchPowm {
    // Per modulus: the kernel and its lanes; the kernel works modulo
    // m = n * (-1/n mod 2^r), a multiple of n that is -1 modulo 2^r, held in
    // digits of r = radix_bits bits (every lane the same); R mod n and
    // n - (R mod n), what a value congruent to 1 or -1 is in Montgomery
    // form; the exponent's schedule, starting from table[first].
    const BatchKernel* kernel = nullptr;
    size_t lanes = 0;
    unsigned radix_bits = 0;
    size_t digits = 0;
    uint32_t s = 0;
    uint32_t first = 0;
    size_t table_size = 0;
    std::vector<WindowStep> schedule;
    Words m;
    mpz_t modulus;
    mpz_t multiple;
    mpz_t unit;
    mpz_t minus_unit;
    // Per batch: the odd powers, the running value and the scratch of a
    // multiplication.
    Words table, acc, product, q, twice, columns;
    mpz_t scratch;
    // The bases of a batch, 0 <= base < n, in the first lanes entries;
    // filled by the caller.
    mpz_t base[MAX_LANES];

    BatchPowm();
    ~BatchPowm();
    BatchPowm(const BatchPowm&) = delete;
    BatchPowm& operator=(const BatchPowm&) = delete;
};

// Prepares k for the odd modulus n >= 3, the exponent e >= 1 and, for
// batch_rounds, the number s of squarings that may follow (n-1 = e * 2^s in
// a Miller-Rabin round), on kernel. Precondition: the CPU runs the kernel,
// and n has at most kernel.largest_bits bits.
void batch_powm_prepare(BatchPowm& k, const mpz_t n, const mpz_t e, uint32_t s, const BatchKernel& kernel);

// The sliding-window schedule of the exponent e >= 1 into k.schedule,
// k.first and k.table_size; it depends on e alone, so an exponentiation of
// one number may run it too.
void build_schedule(BatchPowm& k, const mpz_t e);

// result[i] = base[i]^e mod n for the k.lanes lanes (result may be k.base).
void batch_powm(BatchPowm& k, mpz_t* result);

// The Miller-Rabin verdicts of the first count bases (1 <= count <=
// k.lanes; the other lanes compute a copy of lane 0): passes[i] is what
// strong_probable_prime answers for base[i], 2 <= base[i] <= n-1.
void batch_rounds(BatchPowm& k, size_t count, bool* passes);
