#pragma once

#include <memory>

#include "host/video/video_writer.h"

namespace kessaline::video {

/// One video being written: what `VideoWriter` does.
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    virtual void Add(std::span<const uint8_t> rgb, int width, int height) = 0;
    virtual void Finish() = 0;
};

/// All that we ask of FFmpeg. It is implemented in ffmpeg/, which is built as a library of its own and loaded when a
/// video is first made: FFmpeg needs about a hundred other libraries, and loading them takes longer than most runs do.
class VideoCodecs {
public:
    virtual StringArray CodecNames(StringView container) = 0;
    virtual std::unique_ptr<VideoEncoder> Open(const VideoSettings& settings, int width, int height) = 0;

protected:
    ~VideoCodecs() = default;
};

}  // namespace kessaline::video

/// The one entry point of that library.
extern "C" kessaline::video::VideoCodecs* KessalineVideoCodecs();
