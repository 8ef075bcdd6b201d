/*
 * Compares two files as streams, by lines or by blocks of bytes, and reports through one
 * FindingSink. CompareFiles picks the way, and both ways return as soon as the sink answers false.
 * A failed read throws, and the findings made until then stay in the results.
 */
#include "host/compare/file_comparer.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/error.h"

namespace kessaline::compare {

namespace {

// Opens in binary mode, so that line ends arrive untranslated and NextLine alone deals with them.
// Some platforms open a directory as a stream without complaint, hence the separate check. Where
// errno is 0 the message falls back on ENOENT.
std::ifstream OpenForReading(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file || std::filesystem::is_directory(path))
        throw Error(Format("Cannot read the file {}: {}.", path.string(), std::strerror(errno ? errno : ENOENT)));
    return file;
}

void CheckRead(const std::ifstream& file, const std::filesystem::path& path) {
    // The ordinary end of a file sets the fail bit as well, so only the bad bit tells of a read
    // error.
    if (file.bad())
        throw Error(Format("Cannot read the file {}.", path.string()));
}

bool NextLine(std::ifstream& file, const std::filesystem::path& path, String& line) {
    if (!std::getline(file, line)) {
        CheckRead(file, path);
        return false;
    }
    // Drops one carriage return at most. A last line counts with or without its line feed, so "a"
    // and "a\r\n" are the same file to this comparison.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void CompareLines(const std::filesystem::path& basePath, const std::filesystem::path& testPath, FindingSink& sink,
                  const Poll& poll) {
    std::ifstream base = OpenForReading(basePath), test = OpenForReading(testPath);
    String b, t;
    int64_t number = 0;
    bool hasBase = NextLine(base, basePath, b), hasTest = NextLine(test, testPath, t);
    for (; hasBase && hasTest; hasBase = NextLine(base, basePath, b), hasTest = NextLine(test, testPath, t)) {
        ++number;
        if (poll && number % 4096 == 0)
            poll();
        if (b != t && !sink.Differ(Format("Line {}", number), "Lines are different", b, t))
            return;
    }
    if (hasBase == hasTest)
        return;
    // The loop counted only pairs, and the longer file has one more line already read. With 3 and
    // 5 lines, number is 3, testCount starts at 4 and the loop below brings it to 5.
    int64_t baseCount = number + (hasBase ? 1 : 0), testCount = number + (hasTest ? 1 : 0);
    while (hasBase && NextLine(base, basePath, b))
        ++baseCount;
    while (hasTest && NextLine(test, testPath, t))
        ++testCount;
    sink.Differ("Line count", "Counts are different", Format("{}", baseCount), Format("{}", testCount));
}

// Gives two digits, 10 as 0x0A. The unsigned parameter keeps bytes from 0x80 up from turning
// negative where char is signed.
String ByteText(unsigned char byte) {
    return Format("0x{:02X}", static_cast<int>(byte));
}

void CompareBytes(const std::filesystem::path& basePath, const std::filesystem::path& testPath, FindingSink& sink,
                  const Poll& poll) {
    std::ifstream base = OpenForReading(basePath), test = OpenForReading(testPath);
    const uintmax_t baseSize = std::filesystem::file_size(basePath);
    const uintmax_t testSize = std::filesystem::file_size(testPath);
    // A difference in size does not end the work by itself: when the sink goes on, the bytes that
    // both files have are still compared.
    if (baseSize != testSize &&
        !sink.Differ("File size", "Values are different", Format("{}", baseSize), Format("{}", testSize)))
        return;
    constexpr size_t c_block = size_t{1} << 16;
    std::vector<char> b(c_block), t(c_block);
    for (uintmax_t offset = 0; offset < std::min(baseSize, testSize);) {
        if (poll)
            poll();
        // The last block is cut to the shorter file: 70000 bytes are read as 65536 and then 4464.
        const size_t size = static_cast<size_t>(std::min<uintmax_t>(c_block, std::min(baseSize, testSize) - offset));
        base.read(b.data(), static_cast<std::streamsize>(size));
        test.read(t.data(), static_cast<std::streamsize>(size));
        // The block lies within the size taken above, so a short read is a failure or a file that
        // shrank. Going on would compare bytes left in the buffer from the block before.
        if (base.gcount() != static_cast<std::streamsize>(size))
            throw Error(Format("Cannot read the file {}.", basePath.string()));
        if (test.gcount() != static_cast<std::streamsize>(size))
            throw Error(Format("Cannot read the file {}.", testPath.string()));
        // Equal blocks are passed over in one step, and only a differing one is searched byte by
        // byte. Offsets count from 0, unlike line numbers: index 2 of the second block is "Byte
        // 65538".
        if (std::memcmp(b.data(), t.data(), size) != 0) {
            for (size_t i = 0; i < size; ++i) {
                if (b[i] != t[i] && !sink.Differ(Format("Byte {}", offset + i), "Bytes are different",
                                                 ByteText(static_cast<unsigned char>(b[i])),
                                                 ByteText(static_cast<unsigned char>(t[i]))))
                    return;
            }
        }
        offset += size;
    }
}

}  // namespace

void CompareFiles(const std::filesystem::path& base, const std::filesystem::path& test, FileCompareType type,
                  bool continueCompare, CompareResults& results, const Poll& poll) {
    // The sink belongs to this call, so differences already in the results do not stop a new pair
    // of files.
    FindingSink sink(results, continueCompare);
    if (type == FileCompareType::Ascii)
        CompareLines(base, test, sink, poll);
    else
        CompareBytes(base, test, sink, poll);
}

}  // namespace kessaline::compare
