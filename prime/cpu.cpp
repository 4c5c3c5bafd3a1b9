// The CPU's features, read once at first use: on x86-64 from cpuid and the
// OS's saved register state from xgetbv; on aarch64 from the kernel's
// hwcaps and, with SVE, the vector length it gives this thread; elsewhere
// none, so only the portable code runs. A test's fake replaces them while
// it is set.
#include "prime/cpu.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)

// A feature: where cpuid reports it (leaf 1 ECX, or leaf 7 subleaf 0 EBX
// or ECX), the bit, and the register state the OS must save for it.
enum class Word { LEAF1_ECX, LEAF7_EBX, LEAF7_ECX };
enum class State { NONE, YMM, ZMM };

#if defined(PRIMESEARCH_EMULATE_AVX512)
constexpr bool EMULATES_AVX512 = true;
#else
constexpr bool EMULATES_AVX512 = false;
#endif

struct Feature {
    const char* name;
    Word word;
    unsigned bit;
    State state;
};

constexpr Feature FEATURES[] = {
    {"avx", Word::LEAF1_ECX, 28, State::YMM},
    {"fma", Word::LEAF1_ECX, 12, State::YMM},
    {"popcnt", Word::LEAF1_ECX, 23, State::NONE},
    {"avx2", Word::LEAF7_EBX, 5, State::YMM},
    {"bmi2", Word::LEAF7_EBX, 8, State::NONE},
    {"avx512f", Word::LEAF7_EBX, 16, State::ZMM},
    {"avx512dq", Word::LEAF7_EBX, 17, State::ZMM},
    {"avx512ifma", Word::LEAF7_EBX, 21, State::ZMM},
    {"avx512bw", Word::LEAF7_EBX, 30, State::ZMM},
    {"avx512vl", Word::LEAF7_EBX, 31, State::ZMM},
    {"avx512vbmi", Word::LEAF7_ECX, 1, State::ZMM},
    {"avx512vbmi2", Word::LEAF7_ECX, 6, State::ZMM},
};

CpuFeatures probe()
{
    CpuFeatures features;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return features;
    const uint32_t leaf1_ecx = c;
    uint32_t leaf7_ebx = 0, leaf7_ecx = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        leaf7_ebx = b;
        leaf7_ecx = c;
    }
    // The OS saves SSE and AVX state (XCR0 bits 1, 2), and the AVX-512 mask
    // and upper state (bits 5, 6, 7).
    bool ymm = false, zmm = false;
    if ((leaf1_ecx >> 27) & 1) {
        uint32_t xcr0_low, xcr0_high;
        __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        ymm = (xcr0_low & 0x6) == 0x6;
        zmm = ymm && (xcr0_low & 0xe0) == 0xe0;
    }
    for (const Feature& f : FEATURES) {
        const uint32_t word = f.word == Word::LEAF1_ECX   ? leaf1_ecx
                              : f.word == Word::LEAF7_EBX ? leaf7_ebx
                                                          : leaf7_ecx;
        const bool saved = f.state == State::NONE || (f.state == State::YMM ? ymm : zmm);
        // A build that emulates AVX-512 runs its rows on any x86-64 CPU.
        const bool emulated = EMULATES_AVX512 && f.state == State::ZMM;
        if ((((word >> f.bit) & 1) && saved) || emulated)
            features.names += (features.names.empty() ? "" : ",") + std::string(f.name);
    }
    return features;
}

#elif defined(__aarch64__) && defined(__linux__)

// The hwcaps by the names of the compiler's extensions ("+simd", "+sve",
// "+sve2"); the kernel sets one only where it also saves the registers.
struct Feature {
    const char* name;
    int auxv;  // AT_HWCAP or AT_HWCAP2
    unsigned long bit;
};

constexpr Feature FEATURES[] = {
    {"simd", AT_HWCAP, HWCAP_ASIMD},
    {"sve", AT_HWCAP, HWCAP_SVE},
    {"sve2", AT_HWCAP2, HWCAP2_SVE2},
};

CpuFeatures probe()
{
    CpuFeatures features;
    for (const Feature& f : FEATURES)
        if (getauxval(f.auxv) & f.bit)
            features.names += (features.names.empty() ? "" : ",") + std::string(f.name);
    if (getauxval(AT_HWCAP) & HWCAP_SVE) {
        // The vector length in bytes, in the low bits beside the flags.
        const int vl = prctl(PR_SVE_GET_VL);
        if (vl > 0)
            features.sve_bits = 8 * static_cast<unsigned>(vl & PR_SVE_VL_LEN_MASK);
    }
    return features;
}

#else

CpuFeatures probe()
{
    return {};
}

#endif

std::atomic<const CpuFeatures*> fake{nullptr};
std::atomic<uint32_t> serial{1};

// Whether names, a comma-separated list, holds the token.
bool holds(const std::string& names, const char* token, size_t length)
{
    for (size_t at = 0; at < names.size();) {
        size_t end = names.find(',', at);
        if (end == std::string::npos)
            end = names.size();
        if (end - at == length && names.compare(at, length, token, length) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

const CpuFeatures& cpu_features()
{
    if (const CpuFeatures* f = fake.load(std::memory_order_acquire))
        return *f;
    static const CpuFeatures probed = probe();
    return probed;
}

bool cpu_runs(const char* target)
{
    const CpuFeatures& features = cpu_features();
    // Features are separated by commas (x86-64) or introduced by plus signs
    // (aarch64's extensions); vlN asks for SVE vectors of N bits or more.
    for (const char* p = target; *p != '\0';) {
        const size_t length = std::strcspn(p, ",+");
        unsigned bits = 0;
        int used = 0;
        if (std::sscanf(p, "vl%u%n", &bits, &used) == 1 && static_cast<size_t>(used) == length) {
            if (features.sve_bits < bits)
                return false;
        } else if (length > 0 && !holds(features.names, p, length)) {
            return false;
        }
        p += length + (p[length] != '\0' ? 1 : 0);
    }
    return true;
}

void fake_cpu_features(const CpuFeatures* features)
{
    fake.store(features, std::memory_order_release);
    serial.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t cpu_features_serial()
{
    return serial.load(std::memory_order_acquire);
}
