// Tests of many bytes at once, shared by the scanner and the line input: words of text read as
// numbers and, with SSE2, masks that give the bytes that pass as bits, the first byte lowest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace scoreline {

// Eight bytes of text as one little-endian number, the first byte lowest.
[[gnu::always_inline]] inline std::uint64_t load_word(const char* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The value of 1 to 8 digits that start a word of text, first digit lowest in memory.
[[gnu::always_inline]] inline std::uint32_t eight_digit_value(std::uint64_t word, std::size_t digits)
{
    std::uint64_t v = (word - 0x3030303030303030ULL) << (8 * (8 - digits));
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000ff000000ffULL) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000ff000000ffULL) * (1 + (10000ULL << 32)))) >> 32;
    return static_cast<std::uint32_t>(v);
}

}  // namespace scoreline

#if defined(__SSE2__)
#include <emmintrin.h>

namespace scoreline {

// Tests of 16 bytes at once: all ones in the bytes that pass.
[[gnu::always_inline]] inline __m128i blank_bytes(__m128i b) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(' ')); }

[[gnu::always_inline]] inline __m128i space_bytes(__m128i b)  // as is_space
{
    const __m128i control = _mm_sub_epi8(b, _mm_set1_epi8('\t'));
    return _mm_or_si128(blank_bytes(b), _mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8(4)), control));
}

[[gnu::always_inline]] inline __m128i digit_bytes(__m128i b)
{
    const __m128i offset = _mm_sub_epi8(b, _mm_set1_epi8('0'));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
}

// A test over a 64-byte window as the bits of one mask.
template <class Test>
[[gnu::always_inline]] inline std::uint64_t window_mask(const __m128i (&bytes)[4], Test test)
{
    std::uint64_t mask = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
        mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(test(bytes[i])))} << (16 * i);
    return mask;
}

[[gnu::always_inline]] inline void load_window(const char* text, __m128i (&bytes)[4])
{
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
        bytes[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text) + i);
}

}  // namespace scoreline
#endif
