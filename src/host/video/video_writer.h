#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "platform/string.h"

/// Videos made of still images, through FFmpeg.
namespace kessaline::video {

class VideoEncoder;

/// The codecs that a container ("avi" or "mov") is written with, by their full names: the four characters of their
/// code, then their title, such as "MJPG Motion JPEG".
StringArray CodecNames(StringView container);

struct VideoSettings {
    std::filesystem::path output;
    /// "avi" or "mov".
    String container;
    /// A full name of `CodecNames`.
    String codec;
    /// 1 to 100, where the codec compresses with loss.
    int quality = 100;
    double framesPerSecond = 30;
};

/// Writes frames in order, each scaled to the size of the first. The file is whole once `Finish` returns.
class VideoWriter {
public:
    /// Throws when the codec cannot be opened for frames of that size.
    VideoWriter(const VideoSettings& settings, int width, int height);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    /// Red, green and blue bytes of each cell, in rows.
    void Add(std::span<const uint8_t> rgb, int width, int height);
    void Finish();

private:
    std::unique_ptr<VideoEncoder> m_encoder;
};

}  // namespace kessaline::video
