// Coverage feedback for libFuzzer from a GCC build.
//
// GCC's -fsanitize-coverage=trace-pc calls __sanitizer_cov_trace_pc at every
// basic block. libFuzzer no longer takes those calls itself (its own
// definition only refuses), so the fuzz link sends them here
// (-Wl,--wrap=__sanitizer_cov_trace_pc), where each block's address is
// hashed to one of a table of 8-bit counters that libFuzzer reads like the
// inline counters of a clang build. trace-cmp calls reach libFuzzer as they
// are, except the floating-point comparisons, which it has no hook for.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);

namespace {

// Large enough that the blocks of one reader rarely share a counter, small
// enough for libFuzzer to scan after every input.
constexpr std::size_t kCounterBits = 18;
constexpr std::size_t kCounters = std::size_t{1} << kCounterBits;
alignas(64) std::uint8_t g_counters[kCounters];

[[gnu::constructor]] void register_counters() { __sanitizer_cov_8bit_counters_init(g_counters, g_counters + kCounters); }

}  // namespace

extern "C" [[gnu::no_sanitize_coverage, gnu::no_sanitize_address, gnu::no_sanitize_undefined]] void
__wrap___sanitizer_cov_trace_pc() {
  // Fibonacci hashing: the top bits of the product spread nearby addresses.
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::size_t slot = static_cast<std::size_t>((static_cast<std::uint64_t>(pc) * 0x9E3779B97F4A7C15ull) >>
                                              (64 - kCounterBits));
  ++g_counters[slot];
}

extern "C" [[gnu::no_sanitize_coverage]] void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" [[gnu::no_sanitize_coverage]] void __sanitizer_cov_trace_cmpd(double, double) {}
