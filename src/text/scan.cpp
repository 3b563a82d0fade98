/*
 * Finds a stop byte and counts another byte on the way, in one pass over the text.
 */
#include "text/scan.h"

namespace grid {
namespace detail {

const char* FindCounting(const char* p, const char* end, char stop, char byte,
                         std::size_t& count) noexcept {
#ifdef GRID_HAVE_SSE2
  const __m128i stops = _mm_set1_epi8(stop);
  const __m128i bytes = _mm_set1_epi8(byte);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto at = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, stops)));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bytes)));
    if (at != 0) {
      // The lowest set bit minus 1 masks the bytes before the stop: `at` 0b101000 has lowest bit
      // 0b1000, giving 0b0111, so bytes 0 to 2 are counted.
      count += CountBits(hits & ((at & (~at + 1)) - 1));
      return p + std::countr_zero(at);
    }
    count += CountBits(hits);
    p += 16;
  }
#endif
  for (; p < end && *p != stop; ++p) count += *p == byte ? 1 : 0;
  return p;
}

}  // namespace detail
}  // namespace grid
