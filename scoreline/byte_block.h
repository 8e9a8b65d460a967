// A block of bytes that can grow and never throws: memory that cannot be had is a false result,
// with the old block kept, so that running out of it takes the same path as any failed call.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <utility>

namespace scoreline {

class byte_block {
public:
    byte_block() = default;
    byte_block(const byte_block&) = delete;
    byte_block& operator=(const byte_block&) = delete;
    byte_block(byte_block&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    byte_block& operator=(byte_block&& other) noexcept
    {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~byte_block() { std::free(bytes_); }

    char* data() const { return bytes_; }
    std::size_t size() const { return size_; }

    // The contents up to the smaller size stay; false, nothing changed, when there is no memory.
    bool resize(std::size_t size)
    {
        void* grown = std::realloc(bytes_, size > 0 ? size : 1);
        if (!grown)
            return false;
        bytes_ = static_cast<char*>(grown);
        size_ = size;
        return true;
    }

private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace scoreline
