/*
 * Encodes a run of single-colour frames as MPEG-4 and writes them into a container picked from the
 * file name. The steps depend on their order: the encoder is configured and opened, its parameters
 * are copied to the stream, then the file is opened and the header written. Each frame then goes
 * to the encoder and Drain moves finished packets to the file. A null frame flushes the encoder
 * before the trailer closes the container.
 */
#include "platform/testing/VideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <memory>
#include <string>

#include "platform/device.h"

namespace platform::testing {

namespace {

struct OutputCloser {
    // Freeing the format context does not close its file, so pb is closed first; it is null when
    // setup failed before avio_open.
    void operator()(AVFormatContext* context) const {
        if (context->pb) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

bool Drain(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return false;
    bool ok = true;
    for (;;) {
        const int received = avcodec_receive_packet(encoder, packet);
        // EAGAIN means that the encoder wants another frame, AVERROR_EOF that a flush is complete.
        // Both end the loop without error.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
        if (received < 0) {
            ok = false;
            break;
        }
        // The muxer may choose another time base when the header is written. With 1/1000 in the
        // stream, tick 2 of the encoder's 1/10 becomes 200.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(output, packet) < 0) ok = false;
    }
    av_packet_free(&packet);
    return ok;
}

}  // namespace

bool WriteVideo(std::u16string_view devicePath, int width, int height, int frames, unsigned char red,
                unsigned char green, unsigned char blue) {
    av_log_set_level(AV_LOG_QUIET);
    std::string hostPath;
    if (!DevicePathToHost(devicePath, hostPath)) return false;
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, nullptr, nullptr, hostPath.c_str()) < 0 || !made) return false;
    std::unique_ptr<AVFormatContext, OutputCloser> output(made);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return false;
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    if (!stream || !encoder) return false;
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> encoderOwner(
        encoder, [](AVCodecContext* c) { avcodec_free_context(&c); });
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is a tenth of a second, so the frame index serves directly as pts.
    encoder->time_base = AVRational{1, 10};
    encoder->gop_size = 10;
    // Some containers keep the codec headers in the file header. The flag must be set before
    // avcodec_open2, which then produces them as extradata for the stream parameters.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder, codec, nullptr) < 0) return false;
    if (avcodec_parameters_from_context(stream->codecpar, encoder) < 0) return false;
    stream->time_base = encoder->time_base;
    if (avio_open(&output->pb, hostPath.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(output.get(), nullptr) < 0) return false;

    // The colour in the encoder's YUV (BT.601, limited range).
    const int y = ((66 * red + 129 * green + 25 * blue + 128) >> 8) + 16;
    const int u = ((-38 * red - 74 * green + 112 * blue + 128) >> 8) + 128;
    const int v = ((112 * red - 94 * green - 18 * blue + 128) >> 8) + 128;
    AVFrame* frame = av_frame_alloc();
    if (!frame) return false;
    frame->format = encoder->pix_fmt;
    frame->width = width;
    frame->height = height;
    bool ok = av_frame_get_buffer(frame, 0) == 0;
    for (int i = 0; ok && i < frames; ++i) {
        // The encoder may still hold a reference to the last frame's buffer; writing into it
        // without this could change a picture not yet encoded.
        ok = av_frame_make_writable(frame) == 0;
        for (int row = 0; ok && row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                frame->data[0][row * frame->linesize[0] + column] = static_cast<uint8_t>(y);
                // 4:2:0 stores one chroma sample for each 2 x 2 block, written at the block's even
                // corner: row 2, column 4 sets chroma row 1, column 2.
                if (row % 2 == 0 && column % 2 == 0) {
                    frame->data[1][row / 2 * frame->linesize[1] + column / 2] = static_cast<uint8_t>(u);
                    frame->data[2][row / 2 * frame->linesize[2] + column / 2] = static_cast<uint8_t>(v);
                }
            }
        }
        frame->pts = i;
        ok = ok && avcodec_send_frame(encoder, frame) == 0 && Drain(encoder, output.get(), stream);
    }
    av_frame_free(&frame);
    ok = ok && avcodec_send_frame(encoder, nullptr) == 0 && Drain(encoder, output.get(), stream);
    // The trailer is written even after a failed frame, hence its place before `ok` in the
    // expression.
    return av_write_trailer(output.get()) == 0 && ok;
}

}  // namespace platform::testing
