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
// (AVX-512 IFMA); prime/first_round_ifma.cpp. Its row serves the sizes
// where it pays, 640 bits up to its largest; its function serves any odd
// n from 3 bits to that largest.
extern const FirstRoundVariant FIRST_ROUND_IFMA;
#endif
