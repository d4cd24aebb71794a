#include "import/prepare_import.h"

#include <algorithm>
#include <cstring>

#include "abi/error_codes.h"
#include "abi/host_rows.h"
#include "format/scanline_records.h"
#include "platform/heap.h"

namespace {

bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// (bits x pixels + 7) / 8 rounded up to a multiple of 4, the division
// truncating as in 32 bits and the rounding done first: a product from -38
// to -15 gives 0 like any from -14 to 0, one of -39 or less a negative
// stride. Exact for any two 32-bit values.
int64_t StrideOf(int64_t pixels, int64_t bits) { return HostRowStride(pixels * bits); }

// Bytes of room for a size that may come out negative.
int64_t Room(int64_t bytes) { return bytes > 0 ? bytes : 0; }

constexpr int64_t Align16(int64_t at) { return (at + 15) & ~int64_t(15); }

int64_t PlaneRowBytes(const ImportGeometry& g) { return ::PlaneRowBytes(g.Width); }
int64_t ScanLineBytes(const ImportGeometry& g) { return PlaneRowBytes(g) * g.Planes; }
int64_t RowStride(const ImportGeometry& g) { return StrideOf(g.RowWidth, g.BitsPerPixel); }

// The delivered rectangle and size. ErrNoMemory when the resampled
// rectangle's span does not fit 32 bits.
ErrCode ChooseDelivery(FLTCLIPDATA* record, ImportGeometry& g) {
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
            return ErrNoMemory;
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
    return ErrNone;
}

bool Assembled(const ImportGeometry& g) {
    return ChooseRowAssembler(int32_t(g.BitsPerPixel), uint16_t(g.Planes)) != nullptr;
}

// The decoder's target for 1 bit and the true-colour layout: P x Width bytes
// in the true-colour layout, else ScanLineBytes.
int64_t DecodedLineBytes(const ImportGeometry& g) {
    const bool trueColourLayout = g.BitsPerPixel == 24 && g.Planes != 24;
    return trueColourLayout ? g.PatternLength * g.Width : ScanLineBytes(g);
}

}  // namespace

int64_t PartZ(const ImportGeometry& g) {
    return std::max(std::max(g.Planes, g.BitsPerPixel) * std::max(g.Width, g.RowWidth), RowStride(g));
}

PartThreeLayout PartThreeOf(const ImportGeometry& g) {
    PartThreeLayout t{};
    const int64_t planes = Room(ScanLineBytes(g));
    if (Assembled(g)) {
        // The planes, a second line of them, then the kept row.
        t.KeptRow = Align16(SpareLineOffset(planes) + planes);
        t.RowBytes = Room((g.Width * g.BitsPerPixel + 7) / 8);
    } else {
        // The decoded bytes are the row.
        t.KeptRow = 0;
        t.RowBytes = Room(DecodedLineBytes(g));
    }
    t.ScaledKeep = Align16(t.KeptRow + t.RowBytes);
    t.End = g.Loop == DeliveryLoop::ResampledRows ? t.ScaledKeep + Room(RowStride(g)) : t.KeptRow + t.RowBytes;
    return t;
}

int64_t BlockPartBytes(const ImportGeometry& g) {
    // What the parts must hold besides Z: RowBuffer a full stride of the
    // delivered row and of the source row (ScaleRowProc's), the decoded
    // line (P x Width in the true-colour layout), 24 planes' 24 x B bytes,
    // on the clipped path the stride read at the rectangle's first byte;
    // ScanLineBuffer's part the planes of two scan lines, the kept row and
    // what ScaleRowProc left (PartThreeOf).
    int64_t part = std::max<int64_t>(PartZ(g), 0);
    part = std::max({part, Room(RowStride(g)), Room(StrideOf(g.Width, g.BitsPerPixel)), Room(DecodedLineBytes(g)),
                     Room(ScanLineBytes(g)), PartThreeOf(g).End});
    if (g.BitsPerPixel == 24 && g.Planes == 24) part = std::max(part, 24 * Room(PlaneRowBytes(g)));
    if (g.Loop == DeliveryLoop::ClippedRows) part = std::max(part, g.Clip[0] * g.BitsPerPixel / 8 + RowStride(g));
    return part;
}

ErrCode PrepareImport(FLTCLIPDATA* record, ImportPlan& plan) {
    ImgReadState& s = *ReadStateOf(record);
    ImportGeometry g{};
    g.Width = record->Width;
    g.Height = record->Height;
    g.BitsPerPixel = record->BitsPerPixel;
    g.Planes = s.Planes;
    g.PatternLength = s.PatternLength;
    if (const ErrCode code = ChooseDelivery(record, g)) return code;
    // The block is sized from Width, Height and BitsPerPixel as the host
    // left them, negative ones too: a negative Height delivers no row, a
    // negative Width (whole image) rows of no byte. A Z below 0 is a block
    // no allocation gives. Safe form: a row stride below 0 (a negative
    // BitsPerPixel, Width x BitsPerPixel -39 or less), which the format's
    // sizing would hand to PutRowProc as the bytes of every row, is refused
    // the same way, as is one beyond 32 bits.
    if (PartZ(g) < 0 || RowStride(g) < 0 || !FitsInt32(RowStride(g))) return ErrNoMemory;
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

    // ---- the buffer block: an earlier import's is kept as it is when
    // large enough for this one (its rows then start from that import's
    // last row, as when the block had been made for this geometry)
    if (s.BufferBlock == nullptr || s.BlockPartBytes < part) {
        HeapRelease(s.BufferBlock);
        s.BufferBlock = static_cast<uint8_t*>(HeapAllocZero(3 * size_t(part)));
        s.BlockPartBytes = s.BufferBlock != nullptr ? int32_t(part) : 0;
        if (s.BufferBlock == nullptr) {
            s.RowBuffer = s.ScaledRowBuffer = s.ScanLineBuffer = s.KeptRow = s.ScaledKeep = nullptr;
            s.RowBytes = 0;
            return ErrNoMemory;
        }
    }
    const size_t z = size_t(s.BlockPartBytes);
    s.RowBuffer = s.BufferBlock;
    s.ScaledRowBuffer = s.BufferBlock + z;
    s.ScanLineBuffer = s.BufferBlock + 2 * z;
    const PartThreeLayout t = PartThreeOf(g);
    s.KeptRow = s.ScanLineBuffer + t.KeptRow;
    s.RowBytes = int32_t(t.RowBytes);
    s.ScaledKeep = s.ScanLineBuffer + t.ScaledKeep;
    return ErrNone;
}
