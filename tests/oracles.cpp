// The arithmetic oracles; see oracles.h.
#include "tests/oracles.h"

#include "prime/candidate.h"
#include "prime/miller_rabin.h"
#include "prime/random_state.h"
#include "prime/small_primes.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

void prepare_prime_test()
{
    if (small_primes.empty())
        init_small_primes();
    mr_rounds = MR_ROUNDS;
}

std::string to_decimal(const mpz_t n)
{
    char* text = mpz_get_str(nullptr, 10, n);
    std::string decimal(text);
    void (*free_function)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_function);
    free_function(text, std::strlen(text) + 1);
    return decimal;
}

std::vector<size_t> limb_bit_lengths()
{
    std::vector<size_t> bits;
    for (size_t b = 3; b <= 130; ++b)
        bits.push_back(b);
    for (size_t m = 3; m <= 70; ++m)
        for (size_t b : {64 * m - 63, 64 * m - 31, 64 * m})
            bits.push_back(b);
    return bits;
}

std::vector<std::pair<std::string, std::string>> crafted_moduli(size_t b, gmp_randstate_t state)
{
    std::vector<std::pair<std::string, std::string>> out;
    mpz_t n;
    mpz_init(n);
    const auto add = [&](const char* what) { out.emplace_back(what, to_decimal(n)); };
    mpz_urandomb(n, state, b);
    mpz_setbit(n, b - 1);
    mpz_setbit(n, 0);
    add("random");
    mpz_set_ui(n, 0);
    mpz_setbit(n, b);
    mpz_sub_ui(n, n, 1);
    add("2^b-1");
    mpz_sub_ui(n, n, 2);
    add("2^b-3");
    mpz_set_ui(n, 1);
    mpz_setbit(n, b - 1);
    add("2^(b-1)+1");
    if (b > 40) {
        mpz_urandomb(n, state, b - 1);
        mpz_setbit(n, 0);
        mpz_setbit(n, b - 1);
        add("top limb 1, random below");
    }
    mpz_clear(n);
    return out;
}

void many_liar_factor(mpz_t p, unsigned p_bits)
{
    mpz_t q;
    mpz_init(q);
    mpz_set_ui(p, 1);
    mpz_mul_2exp(p, p, p_bits - 1);
    mpz_add_ui(p, p, 3);
    for (;; mpz_add_ui(p, p, 4)) {
        mpz_mul_2exp(q, p, 1);
        mpz_sub_ui(q, q, 1);
        if (mpz_probab_prime_p(p, 30) && mpz_probab_prime_p(q, 30))
            break;
    }
    mpz_clear(q);
}

std::vector<std::string> candidate_sequence(int seed, int size, uint32_t k)
{
    gmp_randstate_t state;
    init_seeded_state(state, seed);
    mpz_t c;
    mpz_init(c);
    std::vector<std::string> sequence;
    for (uint32_t i = 0; i < k; ++i) {
        draw_candidate(c, state, size);
        sequence.push_back(to_decimal(c));
    }
    mpz_clear(c);
    gmp_randclear(state);
    return sequence;
}

Answer first_prime_of_sequence(int seed, int size)
{
    gmp_randstate_t state;
    init_seeded_state(state, seed);
    mpz_t c;
    mpz_init(c);
    Answer answer{0, ""};
    do {
        draw_candidate(c, state, size);
        ++answer.count;
    } while (mpz_probab_prime_p(c, 40) == 0);
    answer.prime = to_decimal(c);
    mpz_clear(c);
    gmp_randclear(state);
    return answer;
}

Answer answer_of(uint32_t count, mpz_t result)
{
    Answer answer{count, to_decimal(result)};
    mpz_clear(result);
    return answer;
}

Answer run_search(uint32_t (*search)(int, mpz_t, int), int seed, int size)
{
    mpz_t result;
    mpz_init_set_ui(result, 12345);
    const uint32_t count = search(seed, result, size);
    return answer_of(count, result);
}

std::vector<unsigned char> reference_bytes(const mpz_t c, size_t nbytes)
{
    std::vector<unsigned char> bytes(nbytes, 0);
    for (size_t bit = 0; bit < nbytes * 8; ++bit)
        if (mpz_tstbit(c, bit))
            bytes[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
    return bytes;
}

bool is_probable_prime(const std::string& decimal)
{
    mpz_t n;
    if (mpz_init_set_str(n, decimal.c_str(), 10) != 0) {
        mpz_clear(n);
        return false;
    }
    const bool prime = mpz_probab_prime_p(n, 40) > 0;
    mpz_clear(n);
    return prime;
}

size_t bit_length(const std::string& decimal)
{
    mpz_t n;
    if (mpz_init_set_str(n, decimal.c_str(), 10) != 0) {
        mpz_clear(n);
        return 0;
    }
    const size_t bits = mpz_sgn(n) == 0 ? 0 : mpz_sizeinbase(n, 2);
    mpz_clear(n);
    return bits;
}

const std::vector<KnownAnswer>& known_answers()
{
    static const std::vector<KnownAnswer> all = [] {
        std::ifstream in(PRIMESEARCH_KNOWN_ANSWERS);
        if (!in)
            throw std::runtime_error("cannot read " PRIMESEARCH_KNOWN_ANSWERS);
        std::vector<KnownAnswer> read;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            KnownAnswer k;
            if (!(fields >> k.seed >> k.size >> k.answer.count >> k.answer.prime))
                throw std::runtime_error("unreadable known answer: " + line);
            read.push_back(k);
        }
        return read;
    }();
    return all;
}

const KnownAnswer& known_answer(int seed, int size)
{
    for (const KnownAnswer& k : known_answers())
        if (k.seed == seed && k.size == size)
            return k;
    throw std::runtime_error("no known answer of seed " + std::to_string(seed) + " at " +
                             std::to_string(size) + " bits");
}
