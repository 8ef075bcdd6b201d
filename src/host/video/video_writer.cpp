#include "host/video/video_writer.h"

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

void Check(int code, StringView what) {
    if (code < 0)
        throw Error(Format("Cannot {}: {}.", what, AvError(code)));
}

}  // namespace

StringArray CodecNames(StringView container) {
    StringArray names;
    for (const Codec& codec : c_codecs)
        if (EqualsNoCase(codec.container, container) && avcodec_find_encoder(codec.id))
            names.emplace_back(codec.name);
    return names;
}

struct VideoWriter::Encoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    int sourceWidth = 0, sourceHeight = 0;
    int64_t next = 0;
    bool finished = false;

    ~Encoder() {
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
        for (;;) {
            const int status = avcodec_receive_packet(context, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            Check(status, "encode a frame");
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            Check(av_interleaved_write_frame(format, packet), "write a frame");
        }
    }
};

VideoWriter::VideoWriter(const VideoSettings& settings, int width, int height)
    : m_encoder(std::make_unique<Encoder>()) {
    av_log_set_level(AV_LOG_ERROR);
    const Codec& codec = CodecOf(settings.container, settings.codec);
    const AVCodec* encoder = avcodec_find_encoder(codec.id);
    if (!encoder)
        throw Error(Format("The codec {} is not installed.", settings.codec), E_NOTIMPL);
    Encoder& e = *m_encoder;
    const String path = settings.output.string();
    Check(avformat_alloc_output_context2(&e.format, nullptr, String(settings.container).c_str(), path.c_str()),
          "start the video");
    e.stream = avformat_new_stream(e.format, nullptr);
    e.context = avcodec_alloc_context3(encoder);
    // Video 1 codes blocks of 4 by 4 cells; the others want even sizes.
    const int step = codec.id == AV_CODEC_ID_MSVIDEO1 ? 4 : 2;
    e.context->width = std::max(step, width / step * step);
    e.context->height = std::max(step, height / step * step);
    e.context->pix_fmt = codec.pixels;
    e.context->time_base = av_inv_q(av_d2q(settings.framesPerSecond, 100000));
    e.context->framerate = av_inv_q(e.context->time_base);
    const int scale = 2 + (100 - std::clamp(settings.quality, 1, 100)) * 29 / 99;
    if (codec.id == AV_CODEC_ID_MJPEG) {
        e.context->flags |= AV_CODEC_FLAG_QSCALE;
        e.context->global_quality = FF_QP2LAMBDA * scale;
    } else if (codec.id == AV_CODEC_ID_H264) {
        av_opt_set_double(e.context->priv_data, "crf", 51.0 * (100 - settings.quality) / 99.0, 0);
    }
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER)
        e.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(e.context, encoder, nullptr), Format("open the codec {}", settings.codec));
    Check(avcodec_parameters_from_context(e.stream->codecpar, e.context), "describe the video");
    e.stream->time_base = e.context->time_base;
    Check(avio_open(&e.format->pb, path.c_str(), AVIO_FLAG_WRITE), Format("write {}", path));
    Check(avformat_write_header(e.format, nullptr), Format("write {}", path));
    e.frame = av_frame_alloc();
    e.frame->format = e.context->pix_fmt;
    e.frame->width = e.context->width;
    e.frame->height = e.context->height;
    Check(av_frame_get_buffer(e.frame, 0), "make a frame");
    e.packet = av_packet_alloc();
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::Add(std::span<const uint8_t> rgb, int width, int height) {
    Encoder& e = *m_encoder;
    e.scaler = sws_getCachedContext(e.scaler, width, height, AV_PIX_FMT_RGB24, e.context->width, e.context->height,
                                    e.context->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    Check(av_frame_make_writable(e.frame), "make a frame");
    const uint8_t* source[] = {rgb.data()};
    const int stride[] = {3 * width};
    sws_scale(e.scaler, source, stride, 0, height, e.frame->data, e.frame->linesize);
    e.frame->pts = e.next++;
    e.Encode(e.frame);
}

void VideoWriter::Finish() {
    Encoder& e = *m_encoder;
    e.Encode(nullptr);
    Check(av_write_trailer(e.format), "finish the video");
    Check(avio_closep(&e.format->pb), "finish the video");
    e.finished = true;
}

}  // namespace kessaline::video
