/*
 * Computes a SHA-256 digest by running each 64-byte block through Compress, which updates eight
 * words of state. Whole blocks are read in place; only the remainder is copied, into a buffer that
 * also takes the padding. Blocks must be processed in order, since each starts from the state the
 * previous one left.
 */
#include "platform/sha256.h"

#include <array>
#include <bit>

namespace kessaline {
namespace {

constexpr std::array<uint32_t, 64> c_rounds = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Reads exactly 64 bytes at `block`, so the caller must never pass a shorter remainder.
void Compress(std::array<uint32_t, 8>& state, const uint8_t* block) {
    std::array<uint32_t, 64> w{};
    // Shifts assemble big-endian words whatever the byte order of the machine: 61 62 63 80 becomes
    // 0x61626380. The casts come first because a byte would otherwise be shifted as a signed int.
    for (size_t i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               uint32_t(block[4 * i + 3]);
    for (size_t i = 16; i < 64; ++i) {
        const uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // These are copies; `state` keeps its old values for the addition at the end.
    auto [a, b, c, d, e, f, g, h] = state;
    for (size_t i = 0; i < 64; ++i) {
        const uint32_t t1 =
            h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g)) + c_rounds[i] + w[i];
        const uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Moves from h down to a, so that each variable is read before it is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::array<uint32_t, 8> add{a, b, c, d, e, f, g, h};
    // Unsigned addition wraps modulo 2^32, as the algorithm requires.
    for (size_t i = 0; i < 8; ++i)
        state[i] += add[i];
}

}  // namespace

String Sha256Hex(StringView bytes) {
    std::array<uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // For 150 bytes this is 128, which leaves a rest of 22. Empty input has no whole block and is
    // hashed from the padding alone.
    size_t whole = bytes.size() / 64 * 64;
    for (size_t at = 0; at < whole; at += 64)
        Compress(state, data + at);
    // The rest, a one bit, zeros and the length in bits.
    std::array<uint8_t, 128> tail{};
    const size_t rest = bytes.size() - whole;
    std::copy(data + whole, data + bytes.size(), tail.begin());
    tail[rest] = 0x80;
    // The 0x80 byte and the eight length bytes need nine places, so a rest of 55 still fits one
    // block and 56 takes two.
    const size_t length = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(bytes.size()) * 8;
    // Stores the length big-endian at the very end: for three bytes, 24 bits, the last byte is
    // 0x18.
    for (size_t i = 0; i < 8; ++i)
        tail[length - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t at = 0; at < length; at += 64)
        Compress(state, tail.data() + at);
    String hex;
    // The fixed width keeps leading zeros, without which the digest could fall short of 64 digits.
    for (const uint32_t word : state)
        hex += Format("{:08x}", word);
    return hex;
}

}  // namespace kessaline
