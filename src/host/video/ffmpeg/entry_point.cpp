/*
 * Turns rows of RGB bytes into an avi or mov file through FFmpeg. The static `Codecs` hands out an
 * `Encoder`, whose `Open` picks a row of the table, then sets up stream, codec, file and header.
 * `Add` scales a picture into one reused frame, and `Encode` passes it to the codec and the
 * resulting packets to the file. `Open` must come first and `Finish` last, once.
 */
#include "host/video/video_codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/error.h"

namespace kessaline::video {
namespace {

struct Codec {
    StringView container;
    StringView name;
    AVCodecID id;
    AVPixelFormat pixels;
};

// Names must match exactly, the two spaces after DIB included, while containers match in either
// case. MJPEG has a row for each container, under different names.
constexpr Codec c_codecs[] = {
    {"avi", "MSVC Microsoft Video 1", AV_CODEC_ID_MSVIDEO1, AV_PIX_FMT_RGB555LE},
    {"avi", "MJPG Motion JPEG", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P},
    {"avi", "DIB  Full Frames (Uncompressed)", AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_BGR24},
    {"mov", "jpeg Photo - JPEG", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P},
    {"mov", "avc1 H.264", AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P},
};

const Codec& CodecOf(StringView container, StringView name) {
    for (const Codec& codec : c_codecs)
        if (EqualsNoCase(codec.container, container) && codec.name == name)
            return codec;
    throw Error(Format("A .{} video has no codec {}.", container, name), E_INVALIDARG);
}

String AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Zero and above pass, since some FFmpeg calls return a positive status on success.
void Check(int code, StringView what) {
    if (code < 0)
        throw Error(Format("Cannot {}: {}.", what, AvError(code)));
}

struct Encoder final : VideoEncoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    int64_t next = 0;

    /// Throws when the codec cannot be opened for frames of that size; what it opened is freed with the encoder.
    void Open(const VideoSettings& settings, int width, int height);

    // Copes with an encoder that `Open` left half made: the FFmpeg frees accept null, and `format`
    // is tested before its file. The file is closed here because freeing the format context does
    // not close it.
    ~Encoder() override {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    /// Sends a frame, or the end of the frames, and writes what the codec gives back.
    void Encode(AVFrame* input) {
        Check(avcodec_send_frame(context, input), "encode a frame");
        // One frame may give no packet or several. EAGAIN means that the codec wants more input,
        // EOF that it is drained after the null frame.
        for (;;) {
            const int status = avcodec_receive_packet(context, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            Check(status, "encode a frame");
            // The codec times packets in its own units, and writing the header may have changed
            // those of the stream.
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            Check(av_interleaved_write_frame(format, packet), "write a frame");
        }
    }

    void Add(std::span<const uint8_t> rgb, int width, int height) override {
        // The scaler is kept while the picture size stays the same and rebuilt when it changes.
        scaler = sws_getCachedContext(scaler, width, height, AV_PIX_FMT_RGB24, context->width, context->height,
                                      context->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // The codec may still refer to this buffer from an earlier frame, which would be drawn
        // over without this.
        Check(av_frame_make_writable(frame), "make a frame");
        const uint8_t* source[] = {rgb.data()};
        const int stride[] = {3 * width};
        sws_scale(scaler, source, stride, 0, height, frame->data, frame->linesize);
        frame->pts = next++;
        Encode(frame);
    }

    void Finish() override {
        Encode(nullptr);
        // The trailer has to follow the last drained packet. Closing here reports a failed write,
        // and sets `pb` to null so that the destructor does not close it again.
        Check(av_write_trailer(format), "finish the video");
        Check(avio_closep(&format->pb), "finish the video");
    }
};

void Encoder::Open(const VideoSettings& settings, int width, int height) {
    av_log_set_level(AV_LOG_ERROR);
    const Codec& codec = CodecOf(settings.container, settings.codec);
    const AVCodec* encoder = avcodec_find_encoder(codec.id);
    if (!encoder)
        throw Error(Format("The codec {} is not installed.", settings.codec), E_NOTIMPL);
    const String path = settings.output.string();
    Check(avformat_alloc_output_context2(&format, nullptr, String(settings.container).c_str(), path.c_str()),
          "start the video");
    stream = avformat_new_stream(format, nullptr);
    context = avcodec_alloc_context3(encoder);
    // Video 1 codes blocks of 4 by 4 cells; the others want even sizes.
    const int step = codec.id == AV_CODEC_ID_MSVIDEO1 ? 4 : 2;
    // Rounds down to a multiple of `step`, but never to 0: with a step of 4, 643 becomes 640 and 3
    // becomes 4.
    context->width = std::max(step, width / step * step);
    context->height = std::max(step, height / step * step);
    context->pix_fmt = codec.pixels;
    // One tick lasts one frame, 1/30 s at 30 frames per second, so `next` can serve as the time
    // stamp.
    context->time_base = av_inv_q(av_d2q(settings.framesPerSecond, 100000));
    context->framerate = av_inv_q(context->time_base);
    // Quality 100 gives 2, the finest, 50 gives 16 and 1 gives 31.
    const int scale = 2 + (100 - std::clamp(settings.quality, 1, 100)) * 29 / 99;
    if (codec.id == AV_CODEC_ID_MJPEG) {
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = FF_QP2LAMBDA * scale;
    } else if (codec.id == AV_CODEC_ID_H264) {
        av_opt_set_double(context->priv_data, "crf", 51.0 * (100 - settings.quality) / 99.0, 0);
    }
    // Has to be set before the codec is opened, which is when it makes its headers.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(context, encoder, nullptr), Format("open the codec {}", settings.codec));
    Check(avcodec_parameters_from_context(stream->codecpar, context), "describe the video");
    stream->time_base = context->time_base;
    Check(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE), Format("write {}", path));
    Check(avformat_write_header(format, nullptr), Format("write {}", path));
    frame = av_frame_alloc();
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    Check(av_frame_get_buffer(frame, 0), "make a frame");
    packet = av_packet_alloc();
}

class Codecs final : public VideoCodecs {
public:
    StringArray CodecNames(StringView container) override {
        StringArray names;
        // Leaves out codecs that the FFmpeg in use has no encoder for, which `Encoder::Open` would
        // refuse.
        for (const Codec& codec : c_codecs)
            if (EqualsNoCase(codec.container, container) && avcodec_find_encoder(codec.id))
                names.emplace_back(codec.name);
        return names;
    }

    std::unique_ptr<VideoEncoder> Open(const VideoSettings& settings, int width, int height) override {
        auto encoder = std::make_unique<Encoder>();
        encoder->Open(settings, width, height);
        return encoder;
    }
};

}  // namespace
}  // namespace kessaline::video

kessaline::video::VideoCodecs* KessalineVideoCodecs() {
    static kessaline::video::Codecs codecs;
    return &codecs;
}
