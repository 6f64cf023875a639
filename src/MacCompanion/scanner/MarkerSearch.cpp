/*
 * Tells whether a buffer contains one of three fixed byte strings. On x86 a vector loop compares
 * the first and last byte of each marker at many positions at once and confirms the hits with a
 * full comparison. It stops while its loads still fit in the buffer and reports that position,
 * from which the scalar loop finishes; elsewhere the scalar loop does everything.
 */
#include "MacCompanion/scanner/MarkerSearch.hpp"

#include <array>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
// SSE2 belongs to the x86-64 baseline, so only AVX2 needs a check at run time.
#define TESSAVOX_HAVE_X86_SIMD 1
#endif

namespace tessavox::MacPluginScanner {
namespace {

// The vector loops hard-code each marker's first byte, last byte and length minus one (9, 7 and
// 6), and scalarSearch the first bytes; a change here must be carried to all of them and to
// kLongestMarker.
constexpr std::array<std::string_view, 3> kMarkers{"com.paceap", "PACEEden", "libpace"};
#ifdef TESSAVOX_HAVE_X86_SIMD
// Read past a block's start by the vector loops only.
constexpr std::size_t kLongestMarker = 10;
#endif

bool markerAt(const unsigned char* p, std::size_t remaining) {
    for (std::string_view m : kMarkers) {
        // The length test comes first so that memcmp cannot read past the end of the buffer.
        if (m.size() <= remaining && std::memcmp(p, m.data(), m.size()) == 0) {
            return true;
        }
    }
    return false;
}

// Plain search of [from, size): used for the tail and where there is no SIMD.
bool scalarSearch(const unsigned char* data, std::size_t from, std::size_t size) {
    for (std::size_t i = from; i < size; ++i) {
        const unsigned char c = data[i];
        if ((c == 'c' || c == 'P' || c == 'l') && markerAt(data + i, size - i)) {
            return true;
        }
    }
    return false;
}

#ifdef TESSAVOX_HAVE_X86_SIMD

// Candidates at positions i..i+15: a marker's first byte at i and its last
// byte at i + length - 1; each candidate is confirmed with memcmp.
bool searchSSE2(const unsigned char* data, std::size_t size, std::size_t& stoppedAt) {
    const __m128i c = _mm_set1_epi8('c');
    const __m128i p = _mm_set1_epi8('P');
    const __m128i l = _mm_set1_epi8('l');
    const __m128i pLast = _mm_set1_epi8('p');
    const __m128i nLast = _mm_set1_epi8('n');
    const __m128i eLast = _mm_set1_epi8('e');
    auto load = [](const unsigned char* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    std::size_t i = 0;
    // The furthest load covers i + 9 to i + 24, within the 26 bytes required. With size 100 the
    // blocks start at 0 to 64 and stoppedAt is 80; a marker starting at 79 is still found, as lane
    // 15 of the last block.
    for (; i + 16 + kLongestMarker <= size; i += 16) {
        const __m128i first = load(data + i);
        const __m128i m1 =
            _mm_and_si128(_mm_cmpeq_epi8(first, c), _mm_cmpeq_epi8(load(data + i + 9), pLast));
        const __m128i m2 =
            _mm_and_si128(_mm_cmpeq_epi8(first, p), _mm_cmpeq_epi8(load(data + i + 7), nLast));
        const __m128i m3 =
            _mm_and_si128(_mm_cmpeq_epi8(first, l), _mm_cmpeq_epi8(load(data + i + 6), eLast));
        auto bits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(m1, _mm_or_si128(m2, m3))));
        // Each set bit is a candidate position; bits & (bits - 1) clears the lowest. The loop ends
        // at zero, for which __builtin_ctz is undefined.
        for (; bits != 0; bits &= bits - 1) {
            const auto lane = static_cast<std::size_t>(__builtin_ctz(bits));
            if (markerAt(data + i + lane, size - i - lane)) {
                return true;
            }
        }
    }
    stoppedAt = i;
    return false;
}

// Carries the same target as its caller, since the AVX2 intrinsic cannot be inlined into a
// function built without it.
__attribute__((target("avx2"))) inline __m256i load256(const unsigned char* q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// The same filter 32 positions at a time where the processor has AVX2.
__attribute__((target("avx2"))) bool searchAVX2(const unsigned char* data, std::size_t size,
                                                std::size_t& stoppedAt) {
    std::size_t i = 0;
    const __m256i c = _mm256_set1_epi8('c');
    const __m256i p = _mm256_set1_epi8('P');
    const __m256i l = _mm256_set1_epi8('l');
    const __m256i pLast = _mm256_set1_epi8('p');
    const __m256i nLast = _mm256_set1_epi8('n');
    const __m256i eLast = _mm256_set1_epi8('e');
    // Needs 42 bytes from i, so up to 41 positions are left to the scalar loop: with size 100,
    // blocks start at 0 and 32 and stoppedAt is 64.
    for (; i + 32 + kLongestMarker <= size; i += 32) {
        const __m256i first = load256(data + i);
        const __m256i m1 = _mm256_and_si256(_mm256_cmpeq_epi8(first, c),
                                            _mm256_cmpeq_epi8(load256(data + i + 9), pLast));
        const __m256i m2 = _mm256_and_si256(_mm256_cmpeq_epi8(first, p),
                                            _mm256_cmpeq_epi8(load256(data + i + 7), nLast));
        const __m256i m3 = _mm256_and_si256(_mm256_cmpeq_epi8(first, l),
                                            _mm256_cmpeq_epi8(load256(data + i + 6), eLast));
        auto bits = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_or_si256(m1, _mm256_or_si256(m2, m3))));
        for (; bits != 0; bits &= bits - 1) {
            const auto lane = static_cast<std::size_t>(__builtin_ctz(bits));
            if (markerAt(data + i + lane, size - i - lane)) {
                return true;
            }
        }
    }
    stoppedAt = i;
    return false;
}

#endif

}  // namespace

bool containsProtectionMarker(const unsigned char* data, std::size_t size) {
    std::size_t tail = 0;
#ifdef TESSAVOX_HAVE_X86_SIMD
    // Determined once, on the first call; initialization of a local static is thread-safe.
    // searchAVX2 must not run without this check, as its instructions would fault on an older
    // processor.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const bool found = avx2 ? searchAVX2(data, size, tail) : searchSSE2(data, size, tail);
    if (found) {
        return true;
    }
#endif
    // Reached only when the vector loop found nothing. A buffer too short for one block leaves
    // tail at 0 and is searched entirely here; an empty one gives false without touching data.
    return scalarSearch(data, tail, size);
}

}  // namespace tessavox::MacPluginScanner
