// The first Miller-Rabin round of a candidate: strong_probable_prime's
// verdict for the base in ctx.x (2 <= x <= n-1), ctx prepared for n by
// miller_rabin_prepare. GMP's mpz_powm serves every size; the rows here
// serve the sizes where they beat it, each with the same verdict.
#pragma once

#include "prime/miller_rabin.h"
#include "prime/variant.h"

using FirstRoundFunction = bool (*)(MillerRabin& ctx, const mpz_t n);
using FirstRoundVariant = Variant<FirstRoundFunction>;

#if PRIMESEARCH_HAVE_FIRST_ROUND_IFMA
// One number with its 52-bit digits across the lanes of 512-bit vectors
// (AVX-512 IFMA); prime/first_round_ifma.cpp. Its function serves any odd
// n of 3 to FIRST_ROUND_IFMA_LARGEST bits, its row the sizes where it pays
// (640 bits up).
extern const FirstRoundVariant FIRST_ROUND_IFMA;
constexpr size_t FIRST_ROUND_IFMA_LARGEST = 16384;
#endif
