/*
 * Turns the first decodable picture of a video file into a 16-bit bitmap behind a COM object. A
 * request has its size checked, its device path mapped to a host path, one frame decoded through
 * FFmpeg, and that frame scaled into a new DIB section. FFmpeg reads through callbacks on a
 * descriptor that this code owns, so the input object must outlive the demuxer. Each FFmpeg object
 * sits in a unique_ptr with its own deleter, so an early return releases what was made. The class
 * registers its factory during static initialisation.
 */
#include "platform/thumbnail.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/device.h"

// The extern declarations in the header give these constants external linkage; a plain
// namespace-scope const would be visible in this source alone.
const CLSID CLSID_GetThumbnail = {
    0x46E80774, 0xC70A, 0x4C94, {0x99, 0xDA, 0x8F, 0x1F, 0x46, 0x89, 0x14, 0xDB}};
const IID IID_IGetThumbnail = {0x9D2CCE58, 0xFF8B, 0x4765, {0x99, 0xB0, 0x75, 0x29, 0x7B, 0xF3, 0x35, 0x1C}};

namespace {

// At this limit a bitmap has 8192 bytes a row and 4096 rows, 32 MiB in all, so the int arithmetic
// on strides cannot overflow.
constexpr int kMaxSide = 4096;

// FFmpeg's closing functions take the address of the pointer and null it. The by-value parameter
// gives them a local copy to clear, since unique_ptr has already let go of its own.
struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// The file the demuxer reads, opened by the device layer: only a regular file
// opens, so that a FIFO without a writer or a device never holds the caller.
// FFmpeg reads it through these callbacks instead of opening the name itself.
class HostFileInput {
public:
    // A failure at any step leaves m_context null, which is what callers test through Context().
    // The destructor copes with each partly built state.
    explicit HostFileInput(const std::string& hostPath)
        : m_fd(platform::OpenRegularHostFile(hostPath, O_RDONLY)) {
        if (m_fd < 0) return;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
        if (!buffer) return;
        m_context = avio_alloc_context(buffer, kBufferBytes, 0, this, &Read, nullptr, &Seek);
        // On success the buffer belongs to the context; on failure nobody else would free it.
        if (!m_context) av_free(buffer);
    }
    ~HostFileInput() {
        // FFmpeg may replace the buffer while it probes, so the one to free is whatever the
        // context holds now, not the one allocated in the constructor. Freeing the context does
        // not free its buffer.
        if (m_context) av_freep(&m_context->buffer);
        avio_context_free(&m_context);
        if (m_fd >= 0) close(m_fd);
    }
    // The AVIO context keeps `this` as its opaque pointer, and the descriptor has one owner, so
    // the object must stay where it was built.
    HostFileInput(const HostFileInput&) = delete;
    HostFileInput& operator=(const HostFileInput&) = delete;

    AVIOContext* Context() const { return m_context; }

private:
    static constexpr int kBufferBytes = 65536;

    // A short read is a valid answer and is passed on as it is. End of file must be reported as
    // AVERROR_EOF rather than 0, and a read interrupted by a signal is tried again.
    static int Read(void* opaque, uint8_t* buffer, int size) {
        const int fd = static_cast<HostFileInput*>(opaque)->m_fd;
        for (;;) {
            const ssize_t n = read(fd, buffer, static_cast<size_t>(size));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AVERROR(errno);
            return n == 0 ? AVERROR_EOF : static_cast<int>(n);
        }
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        const int fd = static_cast<HostFileInput*>(opaque)->m_fd;
        // AVSEEK_SIZE asks for the file's length and must not move the position. AVSEEK_FORCE is
        // only a hint, stripped below because lseek does not know that bit.
        if (whence & AVSEEK_SIZE) {
            struct stat st {};
            return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
        }
        const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }

    int m_fd;
    AVIOContext* m_context = nullptr;
};

// The first decoded frame of the file's best video stream; null when none.
std::unique_ptr<AVFrame, FrameFree> FirstFrame(const std::string& hostPath) {
    // Declared first so that it is destroyed last: closing the format context must not find its
    // I/O context already gone.
    HostFileInput input(hostPath);
    if (!input.Context()) return nullptr;
    AVFormatContext* opened = avformat_alloc_context();
    if (!opened) return nullptr;
    opened->pb = input.Context();
    // With this flag avformat_close_input leaves pb alone, so HostFileInput stays its only owner.
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The name still tells the demuxers' probe the file's extension; a failed
    // open frees the context.
    if (avformat_open_input(&opened, hostPath.c_str(), nullptr, nullptr) < 0) return nullptr;
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return nullptr;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return nullptr;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!frame || !packet) return nullptr;
    bool flushed = false;
    // Each round feeds at most one packet and then asks for a frame. A decoder that holds pictures
    // back answers EAGAIN until it has enough input. For a short file the picture may come only
    // after the null packet, so the round that drains still asks once before the loop ends.
    while (!flushed) {
        if (av_read_frame(format.get(), packet.get()) < 0) {
            avcodec_send_packet(decoder.get(), nullptr);  // drain what the decoder holds
            flushed = true;
        } else {
            // Packets of other streams, such as sound, are dropped, and the round goes on to the
            // next one through the decoder's EAGAIN.
            const bool ours = packet->stream_index == stream;
            const int sent = ours ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
            // The packet is reused by av_read_frame, so its data is released on each round, before
            // the error check can return.
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) return nullptr;
        }
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        // The frame holds its own reference to the picture data, so it stays valid after the
        // decoder and the input are destroyed on return.
        if (received == 0) return frame;
        if (received != AVERROR(EAGAIN)) return nullptr;
    }
    return nullptr;
}

// Scales the frame into the 16-bit pixels (top row first) of width x height,
// fitted and centred; the rest stays as it is.
bool DrawFrame(const AVFrame& frame, uint8_t* bits, int stride, int width, int height) {
    if (frame.width <= 0 || frame.height <= 0) return false;
    // The smaller ratio makes both sides fit. A 320 x 240 frame in 256 x 256 has ratios 0.8 and
    // about 1.07, so 0.8 gives 256 x 192.
    const double fit =
        std::min(static_cast<double>(width) / frame.width, static_cast<double>(height) / frame.height);
    // Rounding can reach 0 for extreme shapes: a 1000 x 1 frame in 100 x 100 scales to a height of
    // 0.1. The clamp keeps at least one pixel and never passes the bitmap's edge.
    const int outWidth = std::clamp(static_cast<int>(std::lround(frame.width * fit)), 1, width);
    const int outHeight = std::clamp(static_cast<int>(std::lround(frame.height * fit)), 1, height);
    std::unique_ptr<SwsContext, ScaleFree> scale(
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), outWidth,
                       outHeight, AV_PIX_FMT_RGB565LE, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scale) return false;
    // The scaler starts writing at the top left of the centred picture. For 256 x 192 in 256 x 256
    // that is 32 rows down and 0 pixels in, 32 * 512 = 16384 bytes. The final factor 2 turns
    // pixels into bytes.
    uint8_t* planes[4] = {
        bits + static_cast<size_t>((height - outHeight) / 2) * stride + ((width - outWidth) / 2) * 2, nullptr,
        nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    return sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) == outHeight;
}

// Reference-counted object that holds no state between requests; its count starts at 1 for the
// code that creates it.
class Thumbnailer final : public IGetThumbnail {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IGetThumbnail) {
            *object = static_cast<IGetThumbnail*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The count is kept in a local because the member no longer exists after the delete.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT get_Thumbnail(LPCWSTR path, HBITMAP* bitmap, int* width, int* height) override {
        if (!bitmap || !width || !height) return E_POINTER;
        *bitmap = nullptr;
        // *bitmap is already null here, so a refused call never leaves a stale handle. The sizes
        // need no writing back, since the bitmap is made at exactly the size asked for.
        if (!path || *width < 1 || *height < 1 || *width > kMaxSide || *height > kMaxSide)
            return E_INVALIDARG;
        std::string hostPath;
        if (!platform::DevicePathToHost(path, hostPath)) return E_FAIL;
        auto frame = FirstFrame(hostPath);
        if (!frame) return E_FAIL;

        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = *width;
        // A negative height puts the top row first in memory, the order in which DrawFrame fills
        // it.
        info.bmiHeader.biHeight = -*height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 16;
        info.bmiHeader.biCompression = BI_BITFIELDS;
        const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(info.bmiColors, masks, sizeof masks);
        void* bits = nullptr;
        HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!made) return E_OUTOFMEMORY;
        // DIB rows are padded to a multiple of 4 bytes: width 5 needs 10 bytes and gets 12. This
        // must agree with the layout CreateDIBSection uses, or the picture would slant.
        const int stride = (*width * 2 + 3) / 4 * 4;
        if (!DrawFrame(*frame, static_cast<uint8_t*>(bits), stride, *width, *height)) {
            DeleteObject(made);
            return E_FAIL;
        }
        *bitmap = made;
        return S_OK;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// The object is born with one reference and QueryInterface adds the caller's. The Release then
// drops the first, leaving 1 on success and deleting the object when the interface is refused.
HRESULT CreateThumbnailer(REFIID iid, void** object) {
    // FFmpeg's log level is global to the process, so it is set once, before the first object can
    // decode anything.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto* thumbnailer = new (std::nothrow) Thumbnailer;
    if (!thumbnailer) return E_OUTOFMEMORY;
    const HRESULT result = thumbnailer->QueryInterface(iid, object);
    thumbnailer->Release();
    return result;
}

// Callers name CLSID_GetThumbnail, defined here: the class is known before
// anything can ask for it.
[[maybe_unused]] const bool g_registered =
    (platform::RegisterComClass(CLSID_GetThumbnail, &CreateThumbnailer), true);

}  // namespace
