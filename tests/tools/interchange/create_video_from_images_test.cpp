/*
 * Builds small folders of grey frames, runs the CreateVideoFromImages tool on them and inspects
 * the files it writes. Python scripts, rewritten as check.py before each check, parse the video
 * bytes, and a failed assert reaches the test as a nonzero exit status. Frames, videos and scripts
 * use relative paths, so the tool and Python must share one working directory.
 */
#include <cstdlib>
#include <filesystem>

#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class CreateVideoFromImages : public ToolTest {
protected:
    /// Frames of 64 by 48 cells named frame1 to frame<count> in `folder`, each a grey one step lighter.
    static void WriteFrames(const String& folder, int count, bool jpeg = false) {
        std::filesystem::create_directories(folder);
        // Frame i is filled with 20 * i, so frame 12 is 240; a 13th would need 260, beyond a
        // byte's 255.
        for (int i = 1; i <= count; ++i) {
            const String bmp = Format("{}/frame{}.bmp", folder, i);
            WriteWithGdal(
                bmp, "BMP", 64, 48, 3, GDT_Byte, {0, 1, 0, 0, 0, -1}, std::nullopt,
                [i](int, int, int) { return 20.0 * i; }, 0);
            // GDAL's JPEG driver writes only by copying an existing dataset, hence the BMP first.
            // Removing it afterwards leaves the folder with .JPG frames alone.
            if (jpeg) {
                CopyWithGdal(bmp, Format("{}/frame{}.JPG", folder, i), "JPEG");
                std::filesystem::remove(bmp);
            }
        }
    }

    /// Python assertions on the AVI's main header `h` (microseconds a frame, frames, width, height) and the four
    /// characters of its video stream's handler `handler`.
    static void ExpectAvi(StringView path, StringView assertions) {
        // Adding 8 skips a chunk's four-character tag and its 32-bit size. In the stream header
        // the handler follows the four-byte stream type, hence j + 4. Doubled braces come out of
        // Format as single ones; `assertions` is inserted as is, so it must already be valid
        // Python.
        ReplaceFile("check.py", Format(R"(import struct
data = open('{}', 'rb').read()
assert data[:4] == b'RIFF' and data[8:12] == b'AVI '
i = data.index(b'avih') + 8
h = struct.unpack('<10I', data[i:i + 40])
h = {{'usPerFrame': h[0], 'frames': h[4], 'width': h[8], 'height': h[9]}}
j = data.index(b'strh') + 8
handler = data[j + 4:j + 8]
{}
)",
                                       path, assertions));
        EXPECT_EQ(std::system("python3 check.py"), 0) << assertions;
    }
};

TEST_F(CreateVideoFromImages, AviVideosHoldEveryFrameAtItsRateInEachCodec) {
    WriteFrames("frames", 12);
    for (const auto& [codec, handler] : std::vector<std::pair<StringView, StringView>>{
             {"Microsoft Video 1", "MSVC"}, {"Motion JPEG", "MJPG"}, {"Full Frames (Uncompressed)", ""}}) {
        SCOPED_TRACE(codec);
        const String out = Format("{}.avi", handler.empty() ? "raw" : handler);
        Run("CreateVideoFromImages", {"frames", out, "BMP", String(codec), "FRAME_RATE", "25"});
        // At 25 frames a second each frame lasts 1000000 / 25 = 40000 microseconds.
        ExpectAvi(out, Format("assert h == {{'usPerFrame': 40000, 'frames': 12, 'width': 64, 'height': 48}}, h\n"
                              "assert '{}' == '' or handler.upper() == b'{}', handler",
                              handler, handler));
    }
    // By time: twelve frames over three seconds.
    Run("CreateVideoFromImages", {"frames", "timed.avi", "BMP", "Motion JPEG", "TIME", "3"});
    // 12 frames / 3 seconds is 4 a second, or 250000 microseconds each.
    ExpectAvi("timed.avi", "assert h['frames'] == 12 and h['usPerFrame'] == 250000, h");
}

TEST_F(CreateVideoFromImages, MovVideosAreWrittenInEitherCodec) {
    WriteFrames("jpegs", 3, true);
    for (const StringView codec : {"Photo - JPEG", "H.264"}) {
        const String out = Format("{}.mov", codec == "H.264" ? "h264" : "jpeg");
        Run("CreateVideoFromImages", {"jpegs", out, "JPG", String(codec)});
        // The codec is recognised by its sample tag, avc1 or jpeg, found anywhere in the file.
        ReplaceFile("check.py",
                    Format("data = open('{}', 'rb').read()\nassert b'ftyp' in data[:16] and b'moov' in data\n"
                           "assert b'{}' in data\n",
                           out, codec == "H.264" ? "avc1" : "jpeg"));
        EXPECT_EQ(std::system("python3 check.py"), 0) << codec;
    }
}

TEST_F(CreateVideoFromImages, TooFewImagesOrAFractionalFrameRateAreRefused) {
    WriteFrames("one", 1);
    WriteFrames("two", 2);
    EXPECT_EQ(Try("CreateVideoFromImages", {"one", "one.avi"}).ErrorId(), 1030);
    // The folder holds two BMP frames but no JPG, so it fails with the same error as too few
    // images.
    EXPECT_EQ(Try("CreateVideoFromImages", {"two", "two.avi", "JPG"}).ErrorId(), 1030);
    EXPECT_EQ(Try("CreateVideoFromImages", {"two", "two.avi", "BMP", "#", "FRAME_RATE", "29.97"}).ErrorId(), 1032);
    // The # holds the codec's place so that TIME can follow; unlike FRAME_RATE, TIME accepts a
    // fraction.
    EXPECT_TRUE(Run("CreateVideoFromImages", {"two", "two.avi", "BMP", "#", "TIME", "12.5"}).ok);
    EXPECT_FALSE(std::filesystem::exists("one.avi"));
}

}  // namespace
}  // namespace kessaline
