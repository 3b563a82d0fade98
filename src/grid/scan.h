// Fast byte scans for the loaders' hot loops.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define GRID_HAVE_SSE2 1
#endif

namespace grid {

// The first CR or LF in [p, end), or end.
inline const char* FindLineBreak(const char* p, const char* end) noexcept {
#ifdef GRID_HAVE_SSE2
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n') return p;
  }
  return end;
}

}  // namespace grid

namespace grid {

// How many times `byte` occurs in [p, end).
inline std::size_t CountByte(const char* p, const char* end, char byte) noexcept {
  std::size_t count = 0;
#ifdef GRID_HAVE_SSE2
  // Per-byte counters (a match is -1, so subtracting adds 1), summed before they can wrap;
  // the SSE2 baseline has no popcount instruction.
  const __m128i needle = _mm_set1_epi8(byte);
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i counters = zero;
    for (int i = 0; i < 255 && end - p >= 16; ++i, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, needle));
    }
    const __m128i sums = _mm_sad_epu8(counters, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; p < end; ++p) count += *p == byte ? 1 : 0;
  return count;
}

// The LF bytes of [p, end) counted, and whether a CR or a NUL occurs there: enough to count
// the lines of a text without CR in one read of it.
struct ByteCensus {
  std::size_t lf = 0;
  bool cr = false;
  bool nul = false;
};

inline ByteCensus TakeCensus(const char* p, const char* end) noexcept {
  ByteCensus census;
#ifdef GRID_HAVE_SSE2
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i zero = _mm_setzero_si128();
  __m128i crs = zero;
  __m128i nuls = zero;
  while (end - p >= 16) {
    __m128i counters = zero;  // per-byte, summed before they can wrap, as in CountByte
    for (int i = 0; i < 255 && end - p >= 16; ++i, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, lf));
      crs = _mm_or_si128(crs, _mm_cmpeq_epi8(v, cr));
      nuls = _mm_or_si128(nuls, _mm_cmpeq_epi8(v, zero));
    }
    const __m128i sums = _mm_sad_epu8(counters, zero);
    census.lf += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
  census.cr = _mm_movemask_epi8(crs) != 0;
  census.nul = _mm_movemask_epi8(nuls) != 0;
#endif
  for (; p < end; ++p) {
    census.lf += *p == '\n' ? 1 : 0;
    census.cr = census.cr || *p == '\r';
    census.nul = census.nul || *p == '\0';
  }
  return census;
}

}  // namespace grid
