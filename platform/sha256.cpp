// SHA-256 as FIPS 180-4 defines it: 64-byte blocks, big-endian words, the
// length in bits in the last block. Kept here rather than taken from a crypto
// library so that the program loads nothing more for one digest per run. On a
// processor with the SHA extensions the blocks go through them: the digest of
// the question file is most of what a recording costs at start-up (some
// 200 microseconds for a 1,000-page file without them, a tenth with them).
#include "platform/sha256.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#include <immintrin.h>
#define _Bool bool  // the C library's header is written in C, where bool is _Bool
#include <sys/platform/x86.h>
#undef _Bool
#define QSURVEY_SHA_NI 1
#endif

namespace sha256 {

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress_one(State& s, const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3], e = s.h[4], f = s.h[5], g = s.h[6], h = s.h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  s.h[0] += a, s.h[1] += b, s.h[2] += c, s.h[3] += d, s.h[4] += e, s.h[5] += f, s.h[6] += g, s.h[7] += h;
}

#ifdef QSURVEY_SHA_NI
// The SHA extensions keep the eight words as ABEF and CDGH, and do two rounds
// an instruction; the schedule is worked out four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_ni(State& s, const uint8_t* p, size_t blocks) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);  // big-endian words
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&s.h[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&s.h[4]));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, p += 64) {
    __m128i abef_was = abef, cdgh_was = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
    for (int g = 0; g < 16; ++g) {
      __m128i wk = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
      if (g < 12) {  // the words of four groups on, in the place of this group's
        __m128i t = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
        t = _mm_add_epi32(t, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
        w[g & 3] = _mm_sha256msg2_epu32(t, w[(g + 3) & 3]);
      }
    }
    abef = _mm_add_epi32(abef, abef_was);
    cdgh = _mm_add_epi32(cdgh, cdgh_was);
  }
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&s.h[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&s.h[4]), _mm_alignr_epi8(dchg, feba, 8));
}

// From the C library, which has asked the processor already: a CPUID of our
// own is slow under a hypervisor, where every one of them traps.
bool has_sha_ni() { return CPU_FEATURE_ACTIVE(SHA) && CPU_FEATURE_ACTIVE(SSE4_1) && CPU_FEATURE_ACTIVE(SSSE3); }
#endif

void compress(State& s, const uint8_t* p, size_t blocks) {
#ifdef QSURVEY_SHA_NI
  static const bool fast = has_sha_ni();
  if (fast) return compress_ni(s, p, blocks);
#endif
  for (; blocks > 0; --blocks, p += 64) compress_one(s, p);
}

}  // namespace

void begin(State& s) {
  static const uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(s.h, kStart, sizeof kStart);
  s.filled = 0;
  s.length = 0;
}

void update(State& s, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  s.length += size;
  while (size > 0) {
    if (s.filled == 0 && size >= sizeof s.block) {  // whole blocks straight from the caller's bytes
      size_t blocks = size / sizeof s.block;
      compress(s, p, blocks);
      p += blocks * sizeof s.block, size -= blocks * sizeof s.block;
      continue;
    }
    size_t n = std::min(size, sizeof s.block - s.filled);
    std::memcpy(s.block + s.filled, p, n);
    s.filled += n, p += n, size -= n;
    if (s.filled == sizeof s.block) compress(s, s.block, 1), s.filled = 0;
  }
}

std::string hex(State& s) {
  uint64_t bits = s.length * 8;
  uint8_t pad[72] = {0x80};
  size_t zeros = (s.filled < 56 ? 56 : 120) - s.filled;  // the length must end a block
  for (int i = 0; i < 8; ++i) pad[zeros + size_t(i)] = uint8_t(bits >> (56 - 8 * i));
  update(s, pad, zeros + 8);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint32_t word : s.h)
    for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(word >> shift) & 15];
  return out;
}

bool file(int fd, std::string& digest, uint64_t& size, std::string& why) {
  // Bounded: a device or a pipe may never end (/dev/zero), and a file beyond
  // any questionnaire would hold the run up for seconds.
  struct stat st;
  if (::fstat(fd, &st) != 0) return why = std::strerror(errno), false;
  if (!S_ISREG(st.st_mode)) return why = "not a regular file", false;
  if (uint64_t(st.st_size) > kLargest) return why = "larger than 64 MiB", false;
  State s;
  begin(s);
  char chunk[8192];  // the same few pages of the stack, read again and again: a larger buffer costs its page faults
  size = 0;
  for (;;) {
    ssize_t n = ::pread(fd, chunk, sizeof chunk, off_t(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return why = std::strerror(errno), false;
    if (n == 0) break;
    if (size + uint64_t(n) > kLargest) return why = "larger than 64 MiB", false;  // it grew meanwhile
    update(s, chunk, size_t(n));
    size += uint64_t(n);
  }
  digest = hex(s);
  return true;
}

}  // namespace sha256
