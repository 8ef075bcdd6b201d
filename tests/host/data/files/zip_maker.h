#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "platform/directories.h"

/// Archives made and damaged by hand, as a hostile sender could.
namespace kessaline {

struct Member {
    String name;
    String content;
    /// The type bits of its Unix mode, when it is to have one.
    unsigned type = 0;
};

/// Writes an archive with libzip itself, entry by entry, as a hostile sender could.
inline void MakeZip(const String& path, const std::vector<Member>& members) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const Member& member : members) {
        zip_int64_t index = 0;
        if (member.name.ends_with('/')) {
            index = zip_dir_add(zip, member.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* source = zip_source_buffer(zip, member.content.data(), member.content.size(), 0);
            index = zip_file_add(zip, member.name.c_str(), source, ZIP_FL_ENC_RAW);
        }
        ASSERT_GE(index, 0) << member.name;
        if (member.type != 0)
            zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, (member.type | 0644) << 16);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

/// Overwrites a little-endian field of four bytes in the local and central headers where it holds `from`.
inline void PatchHeaders(const String& path, size_t localOffset, size_t centralOffset, std::uint32_t from,
                         std::uint32_t to) {
    String bytes = ReadFile(path);
    const auto patch = [&](StringView signature, size_t offset) {
        for (size_t at = bytes.find(signature); at != String::npos; at = bytes.find(signature, at + 4)) {
            std::uint32_t value = 0;
            for (int i = 0; i < 4; ++i)
                value |= std::uint32_t{static_cast<unsigned char>(bytes[at + offset + i])} << (8 * i);
            if (value != from)
                continue;
            for (int i = 0; i < 4; ++i)
                bytes[at + offset + i] = static_cast<char>((to >> (8 * i)) & 0xff);
        }
    };
    patch(StringView("PK\3\4", 4), localOffset);
    patch(StringView("PK\1\2", 4), centralOffset);
    ReplaceFile(path, bytes);
}

/// Bytes that pack to about a third of their size.
inline String Letters(size_t size) {
    String letters(size, 'a');
    std::uint32_t state = 1;
    for (char& c : letters) {
        state = state * 1664525 + 1013904223;
        c = static_cast<char>('a' + (state >> 28) % 4);
    }
    return letters;
}

/// Replaces a byte of the stored names, in every header.
inline void PatchName(const String& path, char from, char to) {
    String bytes = ReadFile(path);
    std::ranges::replace(bytes, from, to);
    ReplaceFile(path, bytes);
}

}  // namespace kessaline
