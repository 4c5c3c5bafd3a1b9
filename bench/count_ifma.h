// Counts the multiply-adds of an emulated AVX-512 row: forced in before
// the row's file (-include) by bench/first_round_cost.py, it makes each
// _mm512_madd52lo_epu64 and _mm512_madd52hi_epu64 of the file add one to
// ifma_count, which the counting program defines. Never part of the tool.
#pragma once

#include "prime/emulated_avx512.h"

extern unsigned long long ifma_count;

inline __m512i counted_madd52lo(__m512i a, __m512i b, __m512i c)
{
    ++ifma_count;
    return _mm512_madd52lo_epu64(a, b, c);
}
inline __m512i counted_madd52hi(__m512i a, __m512i b, __m512i c)
{
    ++ifma_count;
    return _mm512_madd52hi_epu64(a, b, c);
}
#define _mm512_madd52lo_epu64(a, b, c) counted_madd52lo(a, b, c)
#define _mm512_madd52hi_epu64(a, b, c) counted_madd52hi(a, b, c)
