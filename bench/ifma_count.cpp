// ifma_count: the IFMA instructions the batched kernels run, counted on the
// emulated rows (a tree built with PRIMESEARCH_EMULATE_AVX512 and
// PRIMESEARCH_COUNT_IFMA; bench/ifma_square.py builds and runs it). For
// each IFMA kernel and size: one squaring by the squaring and by the
// product a * a (how the kernels squared before), one product, and the
// squarings and products that the 127 batched rounds of a prime call for.
// A kernel's count depends on the size alone, never on the values (it has
// no branch on them), so those rounds are run on Montgomery's reduction by
// GMP, which gives the kernels' results digit for digit
// (tests/test_batch_powm.cpp) at a fraction of the emulation's time. No
// time is taken. One CSV line each on stdout.
#include "prime/emulated_avx512.h"

#include "prime/batch_powm.h"
#include "prime/digits.h"
#include "prime/rounds.h"

#include <gmp.h>

#include <cstdint>
#include <cstdio>

namespace {

uint64_t squarings, products;
// -1/m mod R for the modulus prepared.
mpz_t minus_inverse;

// out = (a*b + q*m)/R, q = -a*b/m mod R, lane by lane, by GMP.
void gmp_montgomery(BatchPowm& k, uint64_t* out, const uint64_t* a, const uint64_t* b)
{
    const mp_bitcnt_t bits = k.radix_bits * k.digits;
    mpz_t x, y;
    mpz_init(x);
    mpz_init(y);
    for (size_t lane = 0; lane < k.lanes; ++lane) {
        set_from_digits(x, a + lane, k.digits, k.lanes, k.radix_bits);
        set_from_digits(y, b + lane, k.digits, k.lanes, k.radix_bits);
        mpz_mul(x, x, y);
        mpz_mul(y, x, minus_inverse);
        mpz_fdiv_r_2exp(y, y, bits);
        mpz_addmul(x, y, k.multiple);
        mpz_fdiv_q_2exp(x, x, bits);
        for (size_t j = 0; j < k.digits; ++j)
            out[j * k.lanes + lane] = limb_digit(mpz_limbs_read(x), mpz_size(x), j, k.radix_bits);
    }
    mpz_clear(y);
    mpz_clear(x);
}

void count_square(BatchPowm& k, uint64_t* out, const uint64_t* a)
{
    ++squarings;
    gmp_montgomery(k, out, a, a);
}

void count_multiply(BatchPowm& k, uint64_t* out, const uint64_t* a, const uint64_t* b)
{
    ++products;
    gmp_montgomery(k, out, a, b);
}

// The IFMA instructions of one call: a squaring, or (before) the product
// a * a.
uint64_t instructions(const BatchKernel& kernel, BatchPowm& k, bool product)
{
    Words a((k.digits + 2 * POWM_GUARD) * k.lanes, 0), out(a.size(), 0);
    const size_t guard = POWM_GUARD * k.lanes;
    const uint64_t start = emulated::madd52_instructions;
    if (product)
        kernel.multiply(k, out.data() + guard, a.data() + guard, a.data() + guard);
    else
        kernel.square(k, out.data() + guard, a.data() + guard);
    return emulated::madd52_instructions - start;
}

constexpr unsigned ROUNDS = 127;

}  // namespace

int main()
{
    std::printf("part,kernel,bits,digits,lanes,calls,squarings,products,square_before,square_after\n");
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 1);
    mpz_t n, d;
    mpz_init(n);
    mpz_init(d);
    mpz_init(minus_inverse);
    for (const RoundsVariant* row : {&ROUNDS_IFMA512, &ROUNDS_IFMA256}) {
        for (size_t bits : {2048u, 4096u, 8192u}) {
            mpz_urandomb(n, state, bits);
            mpz_setbit(n, bits - 1);
            mpz_nextprime(n, n);
            mpz_sub_ui(d, n, 1);
            const uint32_t s = static_cast<uint32_t>(mpz_scan1(d, 0));
            mpz_tdiv_q_2exp(d, d, s);
            BatchPowm k;
            batch_powm_prepare(k, n, d, s, *row->kernel);
            const uint64_t before = instructions(*row->kernel, k, true);
            const uint64_t after = instructions(*row->kernel, k, false);
            BatchKernel counting = *row->kernel;
            counting.square = count_square;
            counting.multiply = count_multiply;
            batch_powm_prepare(k, n, d, s, counting);
            mpz_set_ui(minus_inverse, 0);
            mpz_setbit(minus_inverse, k.radix_bits * k.digits);
            mpz_invert(minus_inverse, k.multiple, minus_inverse);
            mpz_neg(minus_inverse, minus_inverse);
            squarings = products = 0;
            size_t calls = 0;
            for (unsigned done = 0; done < ROUNDS; done += static_cast<unsigned>(k.lanes), ++calls) {
                const size_t count = ROUNDS - done < k.lanes ? ROUNDS - done : k.lanes;
                for (size_t lane = 0; lane < count; ++lane) {
                    mpz_sub_ui(k.base[lane], n, 3);
                    mpz_urandomm(k.base[lane], state, k.base[lane]);
                    mpz_add_ui(k.base[lane], k.base[lane], 2);
                }
                bool passes[MAX_LANES];
                batch_rounds(k, count, passes);
                for (size_t lane = 0; lane < count; ++lane)
                    if (!passes[lane]) {
                        std::fprintf(stderr, "ifma_count: a prime failed a round\n");
                        return 1;
                    }
            }
            std::printf("count,%s,%zu,%zu,%zu,%zu,%llu,%llu,%llu,%llu\n", row->name, bits, k.digits, k.lanes,
                        calls, static_cast<unsigned long long>(squarings),
                        static_cast<unsigned long long>(products), static_cast<unsigned long long>(before),
                        static_cast<unsigned long long>(after));
        }
    }
    mpz_clear(minus_inverse);
    mpz_clear(d);
    mpz_clear(n);
    gmp_randclear(state);
    return 0;
}
