// The arithmetic oracles of the tests: the table built once per test
// program, the candidate sequence of a seed, GMP's own primality test (an
// oracle independent of our trial division and Miller-Rabin), crafted moduli
// and the known answers of the search. Nothing here starts a process.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Builds the small-prime table (once per process) and sets mr_rounds to 128.
void prepare_prime_test();

// The first k candidates that a fresh state seeded with seed yields.
std::vector<std::string> candidate_sequence(int seed, int size, uint32_t k);

// The position (1-based) of the first prime of the seed's sequence, and the
// prime itself, found with GMP's own test: independent of our trial division
// and Miller-Rabin.
struct Answer {
    uint32_t count;
    std::string prime;
};
Answer first_prime_of_sequence(int seed, int size);

// n in decimal.
std::string to_decimal(const mpz_t n);

// The count and the prime as decimal text; clears result.
Answer answer_of(uint32_t count, mpz_t result);
// Runs search(seed, result, size) on a result that holds 12345 before, a
// previous value that the search must replace.
Answer run_search(uint32_t (*search)(int, mpz_t, int), int seed, int size);

// The bytes of a candidate built bit by bit, the reference for its message
// encoding: byte i holds bits 8i..8i+7, bit 8i in its lowest bit.
std::vector<unsigned char> reference_bytes(const mpz_t c, size_t nbytes);

// The bit lengths every exponentiation is tried at: each from 3 to 130,
// then for each limb count m from 3 to 70 the full 64m bits, 64m-31 between
// and 64m-63 (a top limb of 1).
std::vector<size_t> limb_bit_lengths();

// The crafted moduli of one bit length b >= 3, each odd, by name: random,
// 2^b-1, 2^b-3, 2^(b-1)+1, and from 41 bits 2^(b-1) plus a random odd
// number below it (for b = 64m+1, a top limb of 1 above random limbs).
std::vector<std::pair<std::string, std::string>> crafted_moduli(size_t b, gmp_randstate_t state);

// p = 3 mod 4 with p and 2p-1 both prime, p of p_bits bits: n = p(2p-1)
// has strong liars for about a quarter of all bases.
void many_liar_factor(mpz_t p, unsigned p_bits);

// GMP's own primality check, as an independent oracle.
bool is_probable_prime(const std::string& decimal);
// The number of bits of a decimal number.
size_t bit_length(const std::string& decimal);

// A known answer of the search, from tests/known-answers.txt: simple with
// this seed and size draws count candidates and finds prime.
struct KnownAnswer {
    int seed = 0;
    int size = 0;
    Answer answer;
};
// Every known answer, smallest size first.
const std::vector<KnownAnswer>& known_answers();
// The known answer of this seed and size; throws where there is none.
const KnownAnswer& known_answer(int seed, int size);
