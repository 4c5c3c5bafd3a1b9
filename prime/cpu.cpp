// The CPU's features, read once at first use: on x86-64 from cpuid and the
// OS's saved register state from xgetbv, on aarch64 from the kernel's
// hardware capabilities (getauxval). Elsewhere only the portable code runs.
#include "prime/cpu.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>

namespace {

// A feature: where cpuid reports it (leaf 1 ECX, or leaf 7 subleaf 0 EBX
// or ECX), the bit, and the register state the OS must save for it.
enum class Word { LEAF1_ECX, LEAF7_EBX, LEAF7_ECX };
enum class State { NONE, YMM, ZMM };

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

struct Cpu {
    uint32_t leaf1_ecx = 0;
    uint32_t leaf7_ebx = 0;
    uint32_t leaf7_ecx = 0;
    bool ymm = false;  // the OS saves SSE and AVX state (XCR0 bits 1, 2)
    bool zmm = false;  // and the AVX-512 mask and upper state (bits 5, 6, 7)
};

Cpu read_cpu()
{
    Cpu cpu;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return cpu;
    cpu.leaf1_ecx = c;
    const bool osxsave = (c >> 27) & 1;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        cpu.leaf7_ebx = b;
        cpu.leaf7_ecx = c;
    }
    if (osxsave) {
        uint32_t xcr0_low, xcr0_high;
        __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        cpu.ymm = (xcr0_low & 0x6) == 0x6;
        cpu.zmm = cpu.ymm && (xcr0_low & 0xe0) == 0xe0;
    }
    return cpu;
}

bool has(const Cpu& cpu, const char* name, size_t length)
{
    for (const Feature& f : FEATURES) {
        if (std::strlen(f.name) != length || std::strncmp(f.name, name, length) != 0)
            continue;
        const uint32_t word = f.word == Word::LEAF1_ECX   ? cpu.leaf1_ecx
                              : f.word == Word::LEAF7_EBX ? cpu.leaf7_ebx
                                                          : cpu.leaf7_ecx;
        const bool saved = f.state == State::NONE || (f.state == State::YMM ? cpu.ymm : cpu.zmm);
        return ((word >> f.bit) & 1) && saved;
    }
    return false;
}

}  // namespace

bool cpu_runs(const char* target)
{
    static const Cpu cpu = read_cpu();
    for (const char* p = target; *p != '\0';) {
        const char* end = std::strchr(p, ',');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (!has(cpu, p, length))
            return false;
        p += length + (end ? 1 : 0);
    }
    return true;
}

#elif defined(__aarch64__)

#include <sys/auxv.h>

// GCC's aarch64 targets are "+feature" lists; the kernel's hardware
// capabilities say which the CPU has (and that the OS saves its state).
bool cpu_runs(const char* target)
{
    static const unsigned long hwcap = getauxval(AT_HWCAP);
    for (const char* p = target; *p != '\0';) {
        if (*p == '+')
            ++p;
        const char* end = std::strchr(p, '+');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        const bool has = (length == 4 && std::strncmp(p, "simd", 4) == 0) ? (hwcap & HWCAP_ASIMD) != 0
                         : (length == 3 && std::strncmp(p, "sve", 3) == 0) ? (hwcap & HWCAP_SVE) != 0
                                                                              : false;
        if (!has)
            return false;
        p += length;
    }
    return true;
}

#else

bool cpu_runs(const char* target)
{
    return *target == '\0';
}

#endif
