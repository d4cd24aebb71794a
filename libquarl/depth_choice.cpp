#include "libquarl/depth_choice.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "format/palettes.h"

namespace quarl::tool {

namespace {

using imageio::IsBlackWhitePalette;
using imageio::IsGrey;
using imageio::IsGreyRampPalette;

// One attempt: the supply's rows at the candidate's depth and palette.
Attempt TryCandidate(const RowSupply& supply, const DepthCandidate& c, const ExportAttempt& attempt, Failure& failure) {
    const Picture& d = supply.Description;
    Picture shape = imageio::DescriptionOf(d);
    shape.BitsPerPixel = c.Bits;
    if (c.OnGreyRamp) {
        shape.Palette = imageio::GreyRampPalette();
    } else {
        shape.Palette = d.Palette;
        shape.Palette.resize(c.Entries);
    }
    if (c.Bits == d.BitsPerPixel && !c.OnGreyRamp) return attempt(shape, supply.Read, failure);

    // Repacked to the candidate's depth, or replaced by grey levels.
    uint8_t grey[256] = {};
    for (size_t i = 0; i < d.Palette.size() && i < 256; ++i) grey[i] = d.Palette[i].Red;
    std::vector<uint8_t> source(size_t(d.Stride()));
    const size_t rowBytes = (size_t(d.Width) * size_t(c.Bits) + 7) / 8;
    const size_t stride = size_t(shape.Stride());
    return attempt(
        shape,
        [&](int32_t top, uint8_t* row, Failure& f) {
            if (!supply.Read(top, source.data(), f)) return false;
            imageio::RepackRow(source.data(), d.BitsPerPixel, row, c.Bits, d.Width);
            if (c.OnGreyRamp)
                for (size_t x = 0; x < rowBytes; ++x) row[x] = grey[row[x]];
            std::memset(row + rowBytes, 0, stride - rowBytes);
            return true;
        },
        failure);
}

}  // namespace

bool LargestIndexOf(const RowSupply& supply, int32_t& largest, Failure& failure) {
    if (supply.Largest) {
        largest = supply.Largest();
        return true;
    }
    const Picture& d = supply.Description;
    std::vector<uint8_t> row(size_t(d.Stride()));
    // The scan ends at the largest index the depth holds.
    const uint32_t limit = (1u << d.BitsPerPixel) - 1;
    uint32_t most = 0;
    for (int32_t top = 0; top < d.Height && most < limit; ++top) {
        if (!supply.Read(top, row.data(), failure)) return false;
        most = std::max(most, imageio::LargestIndexInRow(row.data(), d.Width, d.BitsPerPixel));
    }
    largest = int32_t(most);
    return true;
}

std::vector<DepthCandidate> DepthCandidates(std::span<const Colour> palette, int32_t largest) {
    std::vector<DepthCandidate> candidates;
    const size_t n = palette.size();
    const size_t used = size_t(std::max(largest, 0)) + 1;
    // A 1-bit IMG file is black and white: other two-colour palettes go to
    // 4 bits, where the eight-word colours can still carry them.
    if (used <= 2) {
        const size_t k = std::min<size_t>(n, 2);
        if (IsBlackWhitePalette(palette.first(k)))
            candidates.push_back({1, k, false});
        else if (used < k && IsBlackWhitePalette(palette.first(used)))
            candidates.push_back({1, used, false});
    }
    if (used <= 16) {
        const size_t k = std::min<size_t>(n, 16);
        candidates.push_back({4, k, false});
        if (used < k) candidates.push_back({4, used, false});
    }
    candidates.push_back({8, n, false});
    if (used < n) candidates.push_back({8, used, false});
    bool allGrey = true;
    for (const Colour& e : palette.first(std::min(used, n))) allGrey = allGrey && IsGrey(e);
    if (allGrey && !IsGreyRampPalette(palette.first(std::min(used, n)))) candidates.push_back({8, 256, true});
    return candidates;
}

Attempt ExportAtChosenDepth(const RowSupply& supply, const ExportAttempt& attempt, Failure& failure) {
    const Picture& d = supply.Description;
    // True colour, and pictures that came from the filter, go as they are;
    // a refusal then is the answer.
    if (d.BitsPerPixel == 24 || supply.FromImg) {
        const Attempt a =
            TryCandidate(supply, DepthCandidate{d.BitsPerPixel, d.Palette.size(), false}, attempt, failure);
        return a == Attempt::Written ? a : Attempt::Failed;
    }
    size_t first = 0;
    // Black and white at 1 bit comes first whatever the pixels are, so it
    // is tried before the pass over them that the other candidates need.
    if (d.BitsPerPixel == 1 && d.Palette.size() == 2 && IsBlackWhitePalette(d.Palette)) {
        const Attempt a = TryCandidate(supply, DepthCandidate{1, 2, false}, attempt, failure);
        if (a != Attempt::PaletteRefused) return a;
        first = 1;
    }
    int32_t largest = 0;
    if (!LargestIndexOf(supply, largest, failure)) return Attempt::Failed;
    const std::vector<DepthCandidate> candidates = DepthCandidates(d.Palette, largest);
    for (size_t i = first; i < candidates.size(); ++i) {
        const Attempt a = TryCandidate(supply, candidates[i], attempt, failure);
        if (a != Attempt::PaletteRefused) return a;
    }
    return Attempt::PaletteRefused;
}

}  // namespace quarl::tool

// ------------------------------------------------------------ colour targets

namespace quarl::tool {

std::vector<Colour> ColoursOf(std::span<const Colour> table) {
    std::vector<Colour> out;
    for (const Colour& e : table) out.push_back(Colour{e.Blue, e.Green, e.Red});
    return out;
}

namespace {

// The 4-bit palettes in the order the export tests them.
constexpr size_t FirstFourBit = 1, LastFourBit = 3, GreyRampAt = 4;

}  // namespace

const std::vector<ImgPalette>& ImgPalettes() {
    static const std::vector<ImgPalette> palettes = {
        {1, ColoursOf(Monochrome), "black and white"},
        {4, ColoursOf(EightWordColours), "the eight-word-header colours"},
        {4, ColoursOf(StandardColours), "the standard colours"},
        {4, ColoursOf(GreyRamp16), "the 16-level grey ramp"},
        {8, imageio::GreyRampPalette(), "the grey ramp"},
    };
    return palettes;
}

bool ChooseColourTarget(const RowSupply& supply, int32_t depth, ColourTarget& target, Failure& failure) {
    target = ColourTarget{};
    if (depth == 24) return true;
    const Picture& d = supply.Description;
    const std::vector<ImgPalette>& all = ImgPalettes();
    // Only the palettes the depth can take are weighed (the grey ramp at 4
    // bits too, which says whether the picture is grey): a true colour
    // picture is weighed pixel by pixel.
    std::vector<size_t> weighed = {0, FirstFourBit, FirstFourBit + 1, LastFourBit, GreyRampAt};
    if (depth == 1)
        weighed = {0};
    else if (depth == 4)
        weighed = {FirstFourBit, FirstFourBit + 1, LastFourBit, GreyRampAt};
    else if (depth == 8)
        weighed = {GreyRampAt};
    std::vector<std::vector<Colour>> candidates;
    for (size_t k : weighed) candidates.push_back(all[k].Colours);
    imageio::PaletteCensus census(d, candidates);
    std::vector<uint8_t> row(size_t(d.Stride()));
    for (int32_t top = 0; top < d.Height; ++top) {
        if (!supply.Read(top, row.data(), failure)) return false;
        census.AddRow(row.data());
    }
    auto fit = [&](size_t k) {
        const size_t at = size_t(std::find(weighed.begin(), weighed.end(), k) - weighed.begin());
        return census.Fit(at);
    };
    auto take = [&](size_t k) {
        target.Bits = all[k].Bits;
        target.Palette = all[k].Colours;
        target.Name = all[k].Name;
        target.Fit = fit(k);
    };
    if (depth == 1) {
        take(0);
        return true;
    }
    if (depth == 8) {
        take(GreyRampAt);
        return true;
    }
    // A grey picture stays grey, so that it still reads as grey (PGM)
    // afterwards: on the grey ramps, never in a coloured 16-colour palette
    // by choice; forced to 4 bits the 16-level ramp wins ties.
    const bool grey = fit(GreyRampAt).Changed == 0;
    std::vector<size_t> order = {0, FirstFourBit, FirstFourBit + 1, LastFourBit, GreyRampAt};
    if (grey) order = {0, LastFourBit, FirstFourBit, FirstFourBit + 1, GreyRampAt};
    if (depth == 0) {
        const std::vector<size_t> smallest = grey ? std::vector<size_t>{0, LastFourBit, GreyRampAt} : order;
        for (size_t k : smallest)
            if (fit(k).Changed == 0) {
                take(k);
                return true;
            }
        return true;  // true colour
    }
    size_t best = order[1];
    for (size_t i = 2; i <= 3; ++i) {
        const size_t k = order[i];
        const imageio::PaletteFit f = fit(k), b = fit(best);
        if (f.Changed < b.Changed || (f.Changed == b.Changed && f.Error < b.Error)) best = k;
    }
    take(best);
    return true;
}

bool SmallestExactTarget(const RowSupply& supply, ColourTarget& target, bool& found, Failure& failure) {
    found = false;
    target = ColourTarget{};
    const Picture& d = supply.Description;
    if (d.BitsPerPixel != 24) return true;
    std::vector<uint32_t> seen;  // blue | green << 8 | red << 16, sorted
    std::vector<uint8_t> row(size_t(d.Stride()));
    uint32_t last = UINT32_MAX;
    for (int32_t top = 0; top < d.Height; ++top) {
        if (!supply.Read(top, row.data(), failure)) return false;
        const uint8_t* p = row.data();
        for (int32_t x = 0; x < d.Width; ++x, p += 3) {
            const uint32_t key = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
            if (key == last) continue;
            last = key;
            const auto at = std::lower_bound(seen.begin(), seen.end(), key);
            if (at != seen.end() && *at == key) continue;
            if (seen.size() == 256) return true;  // the 257th colour: no palette holds them
            seen.insert(at, key);
        }
    }
    bool grey = true;
    for (uint32_t key : seen) grey = grey && (key & 0xFF) == ((key >> 8) & 0xFF) && (key & 0xFF) == (key >> 16);
    const std::vector<ImgPalette>& all = ImgPalettes();
    auto holds = [&](size_t k) {
        std::vector<uint32_t> colours;
        for (const Colour& c : all[k].Colours)
            colours.push_back(uint32_t(c.Blue) | uint32_t(c.Green) << 8 | uint32_t(c.Red) << 16);
        std::sort(colours.begin(), colours.end());
        return std::includes(colours.begin(), colours.end(), seen.begin(), seen.end());
    };
    // The order an indexed picture's colours are weighed in: a grey one on
    // the grey ramps only.
    const std::vector<size_t> order = grey ? std::vector<size_t>{0, LastFourBit, GreyRampAt}
                                           : std::vector<size_t>{0, FirstFourBit, FirstFourBit + 1, LastFourBit};
    for (size_t k : order)
        if (holds(k)) {
            target.Bits = all[k].Bits;
            target.Palette = all[k].Colours;
            target.Name = all[k].Name;
            found = true;
            return true;
        }
    return true;
}

RowSupply MappedSupply(const RowSupply& source, const ColourTarget& target, bool dither,
                       std::shared_ptr<imageio::ColourMapper>& mapper) {
    const Picture& d = source.Description;
    RowSupply out;
    out.Description = imageio::DescriptionOf(d);
    out.Description.BitsPerPixel = target.Bits;
    out.Description.Palette = target.Palette;
    const size_t outBytes = (size_t(d.Width) * size_t(target.Bits) + 7) / 8;
    const size_t outStride = size_t(out.Description.Stride());
    auto raw = std::make_shared<std::vector<uint8_t>>(size_t(d.Stride()));
    const TopRowReader read = source.Read;
    if (target.Bits == 24) {
        mapper.reset();
        if (d.BitsPerPixel == 24) {
            out.Read = read;
            return out;
        }
        auto table = std::make_shared<std::vector<Colour>>(256, imageio::Black);
        std::copy_n(d.Palette.begin(), std::min<size_t>(d.Palette.size(), 256), table->begin());
        out.Read = [read, raw, table, d, outBytes, outStride](int32_t top, uint8_t* row, Failure& f) {
            if (!read(top, raw->data(), f)) return false;
            imageio::TrueColourRow(raw->data(), d.BitsPerPixel, table->data(), row, d.Width);
            std::memset(row + outBytes, 0, outStride - outBytes);
            return true;
        };
        return out;
    }
    mapper = std::make_shared<imageio::ColourMapper>(d, target.Palette, target.Bits, dither);
    // The export asks for the row that ends a run of equal rows twice: the
    // last row mapped is kept for that.
    struct State {
        int32_t Next = 0;
        std::vector<uint8_t> Last;
    };
    auto state = std::make_shared<State>();
    state->Last.resize(outStride);
    std::shared_ptr<imageio::ColourMapper> m = mapper;
    out.Read = [read, raw, m, state, outBytes, outStride](int32_t top, uint8_t* row, Failure& f) {
        if (top == 0) {
            m->Restart();
            state->Next = 0;
        }
        if (top + 1 == state->Next) {
            std::memcpy(row, state->Last.data(), outStride);
            return true;
        }
        if (top != state->Next) return imageio::Fail(f, "rows were asked out of order");
        if (!read(top, raw->data(), f)) return false;
        m->MapRow(raw->data(), row);
        std::memset(row + outBytes, 0, outStride - outBytes);
        std::memcpy(state->Last.data(), row, outStride);
        ++state->Next;
        return true;
    };
    return out;
}

}  // namespace quarl::tool
