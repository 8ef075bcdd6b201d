#pragma once

// Which cells of a block carry data: one bit for each cell, row by row, the first cell of each byte in its most
// significant bit; a set bit is a cell with data. Its members are for loops over cells, and check nothing: indexes run
// from 0 to width x height - 1, and a neighbourhood test needs all its cells within them. Neighbours are found by index
// alone, so the cell left of a row's first cell is the last cell of the row above.

#include <cstdint>
#include <cstring>
#include <vector>

namespace kessaline {

class BitMask {
public:
    /// Every cell without data until one is set.
    BitMask(long width, long height)
        : m_bits(static_cast<size_t>((width * height + 7) >> 3)), m_width(width), m_height(height) {}
    virtual ~BitMask() { Clear(); }
    BitMask(const BitMask&) = delete;
    BitMask& operator=(const BitMask&) = delete;

    /// Gives up the storage; the mask then has no cells.
    void Clear() {
        m_bits.clear();
        m_bits.shrink_to_fit();
        m_width = m_height = 0;
    }

    long GetWidth() const { return m_width; }
    long GetHeight() const { return m_height; }
    uint8_t* Bits() { return m_bits.data(); }
    const uint8_t* Bits() const { return m_bits.data(); }
    long Size() const { return (m_width * m_height + 7) >> 3; }

    /// The bit of a cell within its byte.
    static uint8_t Bit(long index) { return static_cast<uint8_t>(0x80 >> (index & 7)); }

    uint8_t IsValid(long index) const { return (m_bits[static_cast<size_t>(index >> 3)] & Bit(index)) ? 1 : 0; }
    uint8_t IsValid(long row, long column) const { return IsValid(m_width * row + column); }
    /// The cell and those left and right of it.
    uint8_t IsValid3(long index) const { return IsValid(index - 1) && IsValid(index) && IsValid(index + 1) ? 1 : 0; }
    /// The cell and its eight neighbours, from the row above down.
    uint8_t IsValid3x3(long index) const {
        return IsValid(index - m_width - 1) && IsValid(index - m_width) && IsValid(index - m_width + 1) &&
                       IsValid3(index) && IsValid3(index + m_width)
                   ? 1
                   : 0;
    }
    uint8_t IsValid3x3(long row, long column) const { return IsValid3x3(m_width * row + column); }
    /// The cell, and at least seven of its eight neighbours.
    uint8_t IsValid3x3But1(long index) const {
        if (!IsValid(index))
            return 0;
        const int valid = IsValid(index - m_width - 1) + IsValid(index - m_width) + IsValid(index - m_width + 1) +
                          IsValid(index - 1) + IsValid(index + 1) + IsValid(index + m_width - 1) +
                          IsValid(index + m_width) + IsValid(index + m_width + 1);
        return valid >= 7 ? 1 : 0;
    }
    uint8_t IsValid3x3But1(long row, long column) const { return IsValid3x3But1(m_width * row + column); }

    /// These change the cells, not the mask, and so are for masks that are read only too.
    void SetValid(long index) const { Byte(index) |= Bit(index); }
    void SetValid(long row, long column) const { SetValid(m_width * row + column); }
    void SetInvalid(long index) const { Byte(index) &= static_cast<uint8_t>(~Bit(index)); }
    void SetInvalid(long row, long column) const { SetInvalid(m_width * row + column); }
    /// The bits beyond the last cell follow.
    void SetAllValid() const { std::memset(const_cast<uint8_t*>(m_bits.data()), 0xFF, static_cast<size_t>(Size())); }
    void SetAllInvalid() const { std::memset(const_cast<uint8_t*>(m_bits.data()), 0, static_cast<size_t>(Size())); }

private:
    uint8_t& Byte(long index) const { return const_cast<uint8_t&>(m_bits[static_cast<size_t>(index >> 3)]); }

    std::vector<uint8_t> m_bits;
    long m_width, m_height;
};

}  // namespace kessaline
