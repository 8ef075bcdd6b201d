/*
 * Passes calls on to a codec library that is loaded when a codec list or a writer is first asked
 * for, and kept from then on.
 */
#include "host/video/video_writer.h"

#include "host/video/video_codecs.h"
#include "platform/module_path.h"

namespace kessaline::video {
namespace {

VideoCodecs& Codecs() {
    static VideoCodecs& codecs = *reinterpret_cast<decltype(&KessalineVideoCodecs)>(
        LoadModuleEntry("libkessaline_video_codecs.so", "KessalineVideoCodecs", "videos"))();
    return codecs;
}

}  // namespace

StringArray CodecNames(StringView container) {
    return Codecs().CodecNames(container);
}

VideoWriter::VideoWriter(const VideoSettings& settings, int width, int height)
    : m_encoder(Codecs().Open(settings, width, height)) {}

// Defined here because the header only declares `VideoEncoder`, and deleting one needs the whole
// type.
VideoWriter::~VideoWriter() = default;

void VideoWriter::Add(std::span<const uint8_t> rgb, int width, int height) {
    m_encoder->Add(rgb, width, height);
}

void VideoWriter::Finish() {
    m_encoder->Finish();
}

}  // namespace kessaline::video
