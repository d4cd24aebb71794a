#include "import/prepare_import.h"

#include <algorithm>
#include <cstring>

#include "abi/error_codes.h"
#include "abi/host_rows.h"
#include "format/scanline_records.h"
#include "platform/heap.h"

namespace {

bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// (bits x pixels + 7) / 8 rounded up to a multiple of 4; 0 for no pixels.
int64_t StrideOf(int64_t pixels, int64_t bits) {
    if (pixels <= 0 || bits <= 0) return 0;
    return HostRowStride(pixels * bits);
}

int64_t PlaneRowBytes(const ImportGeometry& g) { return ::PlaneRowBytes(g.Width); }
int64_t ScanLineBytes(const ImportGeometry& g) { return PlaneRowBytes(g) * g.Planes; }
int64_t RowStride(const ImportGeometry& g) { return StrideOf(g.RowWidth, g.BitsPerPixel); }

// The delivered rectangle and size. False when the resampled rectangle's
// span does not fit 32 bits.
bool ChooseDelivery(FLTCLIPDATA* record, ImportGeometry& g) {
    int32_t* rect = record->SourceRect;
    g.RowWidth = g.Width;
    g.RowCount = g.Height;
    const int64_t whole[4] = {0, 0, g.Width - 1, g.Height - 1};
    std::copy(whole, whole + 4, g.Clip);
    if ((record->Flags & (FlagResample40 | FlagResample800)) != 0) {
        // The rectangle moves to the origin; its size is the delivered size.
        const int64_t spanX = int64_t(rect[2]) - rect[0];
        const int64_t spanY = int64_t(rect[3]) - rect[1];
        if (!FitsInt32(spanX + 1) || !FitsInt32(spanY + 1) || !FitsInt32(spanX) || !FitsInt32(spanY))
            return false;
        rect[0] = 0;
        rect[1] = 0;
        rect[2] = int32_t(spanX);
        rect[3] = int32_t(spanY);
        g.RowWidth = spanX + 1;
        g.RowCount = spanY + 1;
        g.Loop = DeliveryLoop::ResampledRows;
    } else {
        const int64_t left = std::max<int64_t>(rect[0], 0);
        const int64_t top = std::max<int64_t>(rect[1], 0);
        const int64_t right = std::min<int64_t>(rect[2], g.Width - 1);
        const int64_t bottom = std::min<int64_t>(rect[3], g.Height - 1);
        if (left <= right && top <= bottom) {
            g.Clip[0] = left;
            g.Clip[1] = top;
            g.Clip[2] = right;
            g.Clip[3] = bottom;
            g.RowWidth = right - left + 1;
            g.RowCount = bottom - top + 1;
            g.Loop = DeliveryLoop::ClippedRows;
        } else {
            g.Loop = DeliveryLoop::WholeImage;  // nothing in common: all of it
        }
    }
    // A rectangle of the image's size, wherever it stands, is the whole
    // image, at the image's width and height.
    if (int64_t(rect[2]) - rect[0] + 1 == g.Width && int64_t(rect[3]) - rect[1] + 1 == g.Height) {
        g.Loop = DeliveryLoop::WholeImage;
        g.RowWidth = g.Width;
        g.RowCount = g.Height;
        std::copy(whole, whole + 4, g.Clip);
    }
    return true;
}

}  // namespace

int64_t BlockPartBytes(const ImportGeometry& g) {
    // What the parts must hold besides max(N, bits) x max(Width, RowWidth):
    // a full stride; the decoded line (P x Width in the true-colour
    // layout); the assembled row; 24 planes assembled a plane byte (eight
    // pixels) at a time; on the clipped path the stride read at the
    // rectangle's first byte; the planes of a second scan line.
    const bool trueColourLayout = g.BitsPerPixel == 24 && g.Planes != 24;
    const int64_t lineBytes = trueColourLayout ? g.PatternLength * g.Width : ScanLineBytes(g);
    int64_t part = std::max(g.Planes, g.BitsPerPixel) * std::max(g.Width, g.RowWidth);
    part = std::max({part, RowStride(g), StrideOf(g.Width, g.BitsPerPixel), lineBytes, ScanLineBytes(g)});
    if (g.BitsPerPixel == 24 && g.Planes == 24) part = std::max(part, 24 * PlaneRowBytes(g));
    const bool assembled = ChooseRowAssembler(int32_t(g.BitsPerPixel), uint16_t(g.Planes)) != nullptr;
    if (assembled) part = std::max(part, SpareLineOffset(ScanLineBytes(g)) + ScanLineBytes(g));
    if (g.Loop == DeliveryLoop::ClippedRows) part = std::max(part, g.Clip[0] * g.BitsPerPixel / 8 + RowStride(g));
    return part;
}

int32_t PrepareImport(FLTCLIPDATA* record, ImportPlan& plan) {
    ImgReadState& s = *ReadStateOf(record);
    ImportGeometry g{};
    g.Width = record->Width;
    g.Height = record->Height;
    g.BitsPerPixel = record->BitsPerPixel;
    g.Planes = s.Planes;
    g.PatternLength = s.PatternLength;
    if (g.Width < 0 || g.Height < 0 || g.BitsPerPixel < 0) return ErrNoMemory;  // no image to size
    if (!ChooseDelivery(record, g)) return ErrNoMemory;
    const int64_t part = BlockPartBytes(g);
    // part reaches 2^62 when the host leaves a huge BitsPerPixel in the
    // record; 3 x part would overflow.
    if (part > INT32_MAX / 3) return ErrNoMemory;

    s.PixelBits = int32_t(g.BitsPerPixel);
    s.ImageWidth = int32_t(g.Width);
    s.ImageHeight = int32_t(g.Height);
    s.RowWidth = int32_t(g.RowWidth);
    s.RowCount = int32_t(g.RowCount);
    s.ScanLineBytes = int32_t(ScanLineBytes(g));
    s.RowStride = int32_t(RowStride(g));
    for (int i = 0; i < 4; ++i) s.ClipRect[i] = int32_t(g.Clip[i]);
    plan = {g.Loop, ChooseRowAssembler(s.PixelBits, s.Planes)};

    // ---- nothing carried; an earlier import's pattern buffer goes
    s.Pending = 0;
    s.PendingKind = PendingNone;
    s.PendingCount = 0;
    HeapRelease(s.PatternBuffer);
    s.PatternBuffer = nullptr;
    s.PatternCursor = nullptr;

    // ---- the buffer block: kept when large enough for this import
    if (s.BufferBlock != nullptr && s.BlockPartBytes >= part) {
        std::memset(s.BufferBlock, 0, 3 * size_t(s.BlockPartBytes));
    } else {
        HeapRelease(s.BufferBlock);
        s.BufferBlock = static_cast<uint8_t*>(HeapAllocZero(3 * size_t(part)));
        s.BlockPartBytes = s.BufferBlock != nullptr ? int32_t(part) : 0;
        if (s.BufferBlock == nullptr) {
            s.RowBuffer = s.ScaledRowBuffer = s.ScanLineBuffer = nullptr;
            return ErrNoMemory;
        }
    }
    const size_t z = size_t(s.BlockPartBytes);
    s.RowBuffer = s.BufferBlock;
    s.ScaledRowBuffer = s.BufferBlock + z;
    s.ScanLineBuffer = s.BufferBlock + 2 * z;
    return 0;
}
