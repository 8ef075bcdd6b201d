/*
 * Packs values, shapes and whole rows into a flat run of bytes and builds them again. The bytes
 * hold no field names or end marker, so an `Unpacker` must make the same calls, with the same
 * types and in the same order, as the `Packer` did. Lengths and counts go before what they count,
 * and each value starts with a byte for its kind. Values have a plain and a compact form; rows use
 * the plain one, which is what lets `SkipRow` step over them.
 */
#pragma once

#include <array>
#include <cstring>
#include <utility>

#include "host/data/row.h"

namespace kessaline {

/// Appends values and shapes to a run of bytes, exactly and compactly, in a form that only this process reads.
class Packer {
public:
    // Appends after whatever `bytes` already holds, and keeps a reference: the vector must outlive
    // the packer.
    explicit Packer(std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    // Copies the object's memory as it lies, so `T` must be trivially copyable and hold no
    // pointers that matter later. The reader has to name the very same type: a `size_t` put here
    // cannot be taken as a `uint32_t`, hence the casts at the calls.
    template <class T>
    void Put(const T& value) {
        PutBytes(&value, sizeof value);
    }

    // The count is of elements, not bytes, and takes 32 bits; the elements must be trivially
    // copyable and lie next to each other.
    template <class Range>
    void PutAll(const Range& values) {
        Put(static_cast<uint32_t>(values.size()));
        PutBytes(values.data(), values.size() * sizeof *values.data());
    }

    void PutValue(const Variant& value) { PutValueAs<false>(value); }
    /// As `PutValue`, in fewer bytes: whole numbers and sizes as variable-length integers, which `TakeCompactValue`
    /// reads. Values that are equal have the same bytes, so that the bytes may stand for the value as a key.
    void PutCompactValue(const Variant& value) { PutValueAs<true>(value); }

    /// Seven bits a byte, the lowest first, the high bit set on every byte but the last.
    void PutVarint(uint64_t number) {
        // 300 (binary 10 0101100) gives 0xAC, its low seven bits with the high bit set, and then
        // 0x02. Numbers below 128 skip the loop and take one byte.
        for (; number >= 0x80; number >>= 7)
            m_bytes.push_back(static_cast<uint8_t>(number | 0x80));
        m_bytes.push_back(static_cast<uint8_t>(number));
    }

    /// Path by path, so that it can be built again in order; the points of a multipoint count as one path.
    void PutShape(const Geometry& shape) {
        Put(std::array<uint8_t, 3>{static_cast<uint8_t>(shape.Type()), shape.HasZ(), shape.HasM()});
        const bool hasPaths = Dimension(shape.Type()) > 0;
        // A shape without paths counts as one path if it has points and none if it is empty, so
        // the reader runs the same loop for every type.
        const uint32_t paths = hasPaths ? shape.PathCount() : !shape.IsEmpty();
        Put(paths);
        for (size_t path = 0; path < paths; ++path) {
            if (shape.Type() == GeometryType::Multipatch)
                Put(shape.PatchKindOf(path));
            PutVertices(shape, hasPaths ? shape.Path(path) : PathRange{0, shape.VertexCount()});
        }
    }

    void PutRow(const Row& row) {
        Put(row.oid);
        Put(static_cast<uint32_t>(row.values.size()));
        for (const Variant& value : row.values)
            PutValue(value);
        PutShape(row.shape);
    }

private:
    // Nothing in the bytes tells which form was used, so the two must not be mixed. The integer 5
    // takes nine bytes in the plain form, the kind and an `int64_t`, but two in the compact one,
    // the kind and 0x0A.
    template <bool c_compact>
    void PutValueAs(const Variant& value) {
        Put(static_cast<uint8_t>(value.GetKind()));
        switch (value.GetKind()) {
            case Variant::Kind::Null: return;
            case Variant::Kind::Integer: return c_compact ? PutVarint(ZigZag(value.Integer())) : Put(value.Integer());
            case Variant::Kind::Real: return Put(value.Real());
            case Variant::Kind::Text: return c_compact ? PutCompactAll(value.Text()) : PutAll(value.Text());
            case Variant::Kind::Date: return Put(value.Date());
            case Variant::Kind::Bytes: return c_compact ? PutCompactAll(value.Bytes()) : PutAll(value.Bytes());
        }
    }

    /// Small numbers of either sign in few bytes: 0, -1, 1, -2 … as 0, 1, 2, 3 …
    static uint64_t ZigZag(int64_t number) {
        // The right shift copies the sign into every bit: for -2, shifting left gives -4, and
        // flipping all its bits gives 3. A number that is not negative is only doubled.
        return (static_cast<uint64_t>(number) << 1) ^ static_cast<uint64_t>(number >> 63);
    }

    // Unlike `PutAll`, takes the element count as the byte count, so it serves only ranges of
    // one-byte elements.
    template <class Range>
    void PutCompactAll(const Range& values) {
        PutVarint(values.size());
        PutBytes(values.data(), values.size());
    }

    void PutVertices(const Geometry& shape, PathRange range) {
        Put(static_cast<uint32_t>(range.Size()));
        // Written once per path, though it is asked of the whole shape: it tells the reader
        // whether a flag follows each vertex.
        Put(shape.HasCurves());
        for (size_t i = range.begin; i < range.end; ++i) {
            Put(shape.XY()[i]);
            if (shape.HasZ())
                Put(shape.Z()[i]);
            if (shape.HasM())
                Put(shape.M()[i]);
            if (!shape.HasCurves())
                continue;
            // A curve is written with the vertex at its end, as `AddArc` needs both together. The
            // segment into vertex `i` has the index `i - 1`; the first vertex of a path has none,
            // even where the path before ends in a curve.
            const Curve* arriving = i > range.begin ? shape.CurveAt(i - 1) : nullptr;
            Put(arriving != nullptr);
            if (arriving)
                Put(arriving->through);
        }
    }

    // `data` must not point into `m_bytes` itself, as the vector may move its memory while it
    // grows.
    void PutBytes(const void* data, size_t size) {
        m_bytes.insert(m_bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }

    std::vector<uint8_t>& m_bytes;
};

/// Reads what a `Packer` wrote, in the same order.
class Unpacker {
public:
    // Keeps only a pointer: the bytes must stay where they are while it reads, so nothing may be
    // appended to their vector meanwhile. The caller has to know how much there is to take.
    explicit Unpacker(const uint8_t* bytes) : m_at(bytes) {}

    template <class T>
    T Take() {
        T value;
        // Copied rather than read through a cast pointer, because the values lie packed, at
        // addresses that need not suit their type.
        std::memcpy(&value, std::exchange(m_at, m_at + sizeof value), sizeof value);
        return value;
    }

    void TakeValue(Variant& value) { TakeValueAs<false>(value); }
    /// Reads what `Packer::PutCompactValue` wrote.
    void TakeCompactValue(Variant& value) { TakeValueAs<true>(value); }

    uint64_t TakeVarint() {
        uint64_t number = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t byte = *m_at++;
            // The first byte holds the lowest bits: 0xAC, 0x02 gives 44 + (2 << 7) = 300.
            number |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if (byte < 0x80)
                return number;
        }
    }

    /// The next byte, which stays to be taken.
    uint8_t Peek() const { return *m_at; }
    /// Where the next value begins.
    const uint8_t* At() const { return m_at; }

    void TakeShape(Geometry& shape) {
        const auto [type, hasZ, hasM] = Take<std::array<uint8_t, 3>>();
        // Comes before any vertex, since `TakeVertices` asks the shape whether Z and M follow.
        shape.Reset(static_cast<GeometryType>(type), hasZ, hasM);
        for (auto paths = Take<uint32_t>(); paths > 0; --paths) {
            if (shape.Type() == GeometryType::Multipatch)
                shape.BeginPatch(Take<PatchKind>());
            else if (Dimension(shape.Type()) > 0)
                shape.BeginPath();
            TakeVertices(shape);
        }
    }

    // The row may be one used before: its values are resized to the count and each is overwritten,
    // a null too.
    void TakeRow(Row& row) {
        row.oid = Take<ObjectId>();
        row.values.resize(Take<uint32_t>());
        for (Variant& value : row.values)
            TakeValue(value);
        TakeShape(row.shape);
    }

    /// Steps over a row without building it, and gives the byte after it.
    const uint8_t* SkipRow() {
        Take<ObjectId>();
        for (auto values = Take<uint32_t>(); values > 0; --values)
            SkipValue();
        const auto [type, hasZ, hasM] = Take<std::array<uint8_t, 3>>();
        // The bytes of a vertex without its curve flag: with Z but no M, a point and one double.
        const size_t vertexSize = sizeof(WKSPoint) + (hasZ ? sizeof(double) : 0) + (hasM ? sizeof(double) : 0);
        for (auto paths = Take<uint32_t>(); paths > 0; --paths) {
            if (static_cast<GeometryType>(type) == GeometryType::Multipatch)
                Take<PatchKind>();
            const auto count = Take<uint32_t>();
            // Without curves all vertices of a path are equally long and are passed in one step.
            // With them, each has a flag, and a further point where the flag is set, so they must
            // be walked one by one.
            if (!Take<bool>()) {
                m_at += count * vertexSize;
                continue;
            }
            for (uint32_t vertex = 0; vertex < count; ++vertex) {
                m_at += vertexSize;
                if (Take<bool>())
                    m_at += sizeof(WKSPoint);
            }
        }
        return m_at;
    }

private:
    template <bool c_compact>
    void TakeValueAs(Variant& value) {
        switch (static_cast<Variant::Kind>(Take<uint8_t>())) {
            case Variant::Kind::Null: value = {}; return;
            case Variant::Kind::Integer: value = c_compact ? TakeZigZag() : Take<int64_t>(); return;
            case Variant::Kind::Real: value = Take<double>(); return;
            case Variant::Kind::Text: value.SetText(c_compact ? TakeCompactBytes() : TakeBytes()); return;
            case Variant::Kind::Date: value = Take<DateTime>(); return;
            case Variant::Kind::Bytes: break;
        }
        const StringView bytes = c_compact ? TakeCompactBytes() : TakeBytes();
        value = Blob(bytes.begin(), bytes.end());
    }

    int64_t TakeZigZag() {
        const uint64_t zigZag = TakeVarint();
        // Undoes `ZigZag`: 3 has its lowest bit set, so 1 is combined with -1, all bits set, which
        // gives -2.
        return static_cast<int64_t>(zigZag >> 1) ^ -static_cast<int64_t>(zigZag & 1);
    }

    // Knows the plain form only. The sizes must stay those that `PutValueAs<false>` writes, or
    // everything after the value is misread.
    void SkipValue() {
        switch (static_cast<Variant::Kind>(Take<uint8_t>())) {
            case Variant::Kind::Null: return;
            case Variant::Kind::Integer: m_at += sizeof(int64_t); return;
            case Variant::Kind::Real: m_at += sizeof(double); return;
            case Variant::Kind::Date: m_at += sizeof(DateTime); return;
            case Variant::Kind::Text:
            case Variant::Kind::Bytes: TakeBytes(); return;
        }
    }

    // The view points into the packed bytes and copies nothing, so it is good only as long as they
    // are.
    StringView TakeBytes() {
        const auto size = Take<uint32_t>();
        return {reinterpret_cast<const char*>(std::exchange(m_at, m_at + size)), size};
    }

    StringView TakeCompactBytes() {
        const auto size = static_cast<size_t>(TakeVarint());
        return {reinterpret_cast<const char*>(std::exchange(m_at, m_at + size)), size};
    }

    void TakeVertices(Geometry& shape) {
        auto count = Take<uint32_t>();
        for (const bool hasCurves = Take<bool>(); count > 0; --count) {
            // The braces matter: initialisers in a braced list are evaluated from left to right,
            // which keeps the reads in the order of the bytes. X and Y are taken as two doubles
            // where the packer put one `WKSPoint`.
            const Vertex vertex{Take<double>(), Take<double>(), shape.HasZ() ? Take<double>() : c_nan,
                                shape.HasM() ? Take<double>() : c_nan};
            if (hasCurves && Take<bool>())
                shape.AddArc(Take<WKSPoint>(), vertex);
            else
                shape.AddVertex(vertex);
        }
    }

    const uint8_t* m_at;
};

}  // namespace kessaline
