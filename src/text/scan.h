// Fast byte scans for the loaders' hot loops.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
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

// The first byte above 32 (not a blank) in [p, end), or end.
inline const char* FindFilled(const char* p, const char* end) noexcept {
#ifdef GRID_HAVE_SSE2
  const __m128i blank = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned: a byte is at most 32 when the larger of it and 32 is 32.
    const int mask = ~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, blank), blank)) & 0xffff;
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (static_cast<unsigned char>(*p) > 32) return p;
  }
  return end;
}

// The first byte of 32 or below (a blank) in [p, end), or end.
inline const char* FindBlank(const char* p, const char* end) noexcept {
#ifdef GRID_HAVE_SSE2
  const __m128i blank = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, blank), blank));
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (static_cast<unsigned char>(*p) <= 32) return p;
  }
  return end;
}

// The last byte above 32 in [begin, end), or null when there is none.
inline const char* FindLastFilled(const char* begin, const char* end) noexcept {
#ifdef GRID_HAVE_SSE2
  const __m128i blank = _mm_set1_epi8(' ');
  while (end - begin >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    const int mask = ~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, blank), blank)) & 0xffff;
    if (mask != 0) return end - 16 + (31 - std::countl_zero(static_cast<unsigned>(mask)));
    end -= 16;
  }
#endif
  while (end > begin) {
    if (static_cast<unsigned char>(*--end) > 32) return end;
  }
  return nullptr;
}

namespace detail {

// The bits set in a 64-bit word.
inline unsigned CountBits(std::uint64_t x) noexcept {
  // The SSE2 baseline has no popcount instruction, and the library's would be a call.
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
}

// The first `stop` in [p, end), or end, adding to `count` how many times `byte` occurs before
// it: one read of the bytes for what a search and a count would read twice. Not inline: it
// serves the rarer path of its callers' loops, which it would otherwise crowd.
const char* FindCounting(const char* p, const char* end, char stop, char byte,
                         std::size_t& count) noexcept;

// Which of 64 bytes are LF, CR, and either `byte` (kFilled false) or above 32 (kFilled true):
// bit i for byte i; and whether one is NUL.
struct ByteMasks {
  std::uint64_t lf = 0;
  std::uint64_t cr = 0;
  std::uint64_t counted = 0;
  bool nul = false;
};

template <bool kFilled>
ByteMasks MasksOf(const char* p, char byte) noexcept {
  ByteMasks m;
#ifdef GRID_HAVE_SSE2
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i needle = _mm_set1_epi8(kFilled ? ' ' : byte);
  const __m128i zero = _mm_setzero_si128();
  auto bits = [](__m128i match, int at) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(match))) << at;
  };
  // CR and NUL are rare: their bits are only gathered when the block has one.
  __m128i crs[4];
  __m128i anyCr = zero;
  __m128i anyNul = zero;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    m.lf |= bits(_mm_cmpeq_epi8(v, lf), 16 * k);
    // Unsigned: a byte is at most 32 when the larger of it and 32 is 32.
    m.counted |= bits(_mm_cmpeq_epi8(kFilled ? _mm_max_epu8(v, needle) : v, needle), 16 * k);
    crs[k] = _mm_cmpeq_epi8(v, cr);
    anyCr = _mm_or_si128(anyCr, crs[k]);
    anyNul = _mm_or_si128(anyNul, _mm_cmpeq_epi8(v, zero));
  }
  if (_mm_movemask_epi8(anyCr) != 0) {
    for (int k = 0; k < 4; ++k) m.cr |= bits(crs[k], 16 * k);
  }
  m.nul = _mm_movemask_epi8(anyNul) != 0;
  if (kFilled) m.counted = ~m.counted;
#else
  for (int i = 0; i < 64; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (b == '\n') m.lf |= bit;
    if (b == '\r') m.cr |= bit;
    if (kFilled ? b > 32 : p[i] == byte) m.counted |= bit;
    m.nul = m.nul || b == 0;
  }
#endif
  return m;
}

// What ScanBreaks found after the last break of its range.
struct BreakScan {
  std::size_t tail = 0;  // counted bytes after the last break (all of them when there is none)
  bool nul = false;      // a NUL in the range
};

// Reads [p, to) of a text that ends at textEnd, 64 bytes at a time, and calls
// onBreak(counted, after) for every line break that ends in the range, in order: `counted` for
// the bytes since the previous break (or since p) and `after` the position right after the
// break. A break is an LF, or a CR that no LF follows; the CR of a CR LF stays with the bytes
// before it, where it is never counted. Counted are the bytes that are `byte` (kFilled false;
// not CR or LF), or (kFilled true) a number that is 0 only when none is above 32. Any range may
// be read, so a long line is read by the parts it spans, each its own stretch.
template <bool kFilled, class OnBreak>
BreakScan ScanBreaks(const char* p, const char* const to, const char* const textEnd, char byte,
                     OnBreak&& onBreak) noexcept {
  // Whether a line has a filled byte needs no count of them.
  auto tally = [](std::uint64_t bits) -> std::size_t {
    if constexpr (kFilled) {
      return bits != 0 ? 1 : 0;
    } else {
      return CountBits(bits);
    }
  };
  BreakScan scan;
  char tail[64];
  for (; p < to; p += 64) {
    const char* block = p;
    std::ptrdiff_t n = to - p;
    if (n >= 64) {
      n = 64;
    } else {
      // The last bytes, filled up with bytes that end no line and are not counted.
      std::memset(tail, kFilled || byte != ' ' ? ' ' : '!', sizeof tail);
      std::memcpy(tail, p, static_cast<std::size_t>(n));
      block = tail;
    }
    const ByteMasks m = MasksOf<kFilled>(block, byte);
    scan.nul = scan.nul || m.nul;
    const char* const next = p + n;  // the byte after the block's own, which may be an LF
    const std::uint64_t lfAfter = next < textEnd && *next == '\n' ? std::uint64_t{1} << (n - 1) : 0;
    std::uint64_t breaks = m.lf | (m.cr & ~((m.lf >> 1) | lfAfter));
    std::uint64_t counted = m.counted;
    while (breaks != 0) {
      const std::uint64_t bit = breaks & (~breaks + 1);
      scan.tail += tally(counted & (bit - 1));
      onBreak(scan.tail, p + 1 + std::countr_zero(bit));
      scan.tail = 0;
      counted &= ~((bit - 1) | bit);
      breaks &= breaks - 1;
    }
    scan.tail += tally(counted);
  }
  return scan;
}

}  // namespace detail
}  // namespace grid
