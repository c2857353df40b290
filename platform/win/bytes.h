// Bounds-checked reading and writing of stored records and file headers.
//
// Every number that comes from a file goes through ByteReader: explicit
// little- or big-endian reads that fail (and stay failed) at the end of the
// data, so a short record is one check at the end, not a crash in the middle.
// ByteWriter builds records field by field in little-endian order; never a
// memcpy of a C++ struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace win {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data, bool bigEndian = false)
        : data_(data), big_(bigEndian)
    {
    }

    bool ok() const { return ok_; }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    std::size_t size() const { return data_.size(); }

    void seek(std::size_t pos)
    {
        if (pos > data_.size())
            ok_ = false;
        else
            pos_ = pos;
    }
    void skip(std::size_t n)
    {
        if (!take(n))
            ok_ = false;
    }

    std::uint8_t u8() { return static_cast<std::uint8_t>(read(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(read(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    double f64()
    {
        const std::uint64_t bits = read(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // n bytes as they stand; empty (and failed) past the end.
    std::span<const std::uint8_t> bytes(std::size_t n)
    {
        const std::uint8_t* p = take(n);
        if (!p) {
            ok_ = false;
            return {};
        }
        return {p, n};
    }

private:
    const std::uint8_t* take(std::size_t n)
    {
        if (!ok_ || n > data_.size() - pos_)
            return nullptr;
        const std::uint8_t* p = data_.data() + pos_;
        pos_ += n;
        return p;
    }
    std::uint64_t read(std::size_t n)
    {
        const std::uint8_t* p = take(n);
        if (!p) {
            ok_ = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t shift = big_ ? (n - 1 - i) * 8 : i * 8;
            v |= static_cast<std::uint64_t>(p[i]) << shift;
        }
        return v;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool big_ = false;
    bool ok_ = true;
};

class ByteWriter {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
    void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f64(double d)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof d);
        put(bits, 8);
    }
    void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }

    const std::vector<std::uint8_t>& data() const { return out_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }
    std::size_t size() const { return out_.size(); }

private:
    void put(std::uint64_t v, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    std::vector<std::uint8_t> out_;
};

}  // namespace win
