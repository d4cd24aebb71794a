/*
 * Judges a file by its first bytes and its size, and words what is wrong with a header that is cut
 * short or too long. ReadImgFileHead gathers the facts once and the other functions only inspect
 * them; the text functions return an empty string when they have nothing to report.
 */
#include "host/img_head.h"

#include <cstring>

#include "format/img_header.h"

namespace quarl {

ImgFileHead ReadImgFileHead(std::FILE* file) {
    ImgFileHead head;
    head.Got = std::fread(head.Bytes, 1, sizeof head.Bytes, file);
    if (std::fseek(file, 0, SEEK_END) == 0) head.Size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    return head;
}

bool StartsLikeImg(const ImgFileHead& head) {
    // With a single byte read, only the high byte of the version can be tested.
    if (head.Got >= 2) return head.Word(WordVersion) == 1;
    return head.Got == 0 || head.Bytes[0] == 0;
}

std::string CutImgHeaderText(const ImgFileHead& head) {
    if (head.Size < 0) return "";
    if (head.Size == 0) return "the file is empty";
    if (!StartsLikeImg(head)) return "";
    const uint16_t words = head.Word(WordHeaderLength);
    // Word gives 0 for a length that was not read, which asks for the short header.
    const int64_t need = 2 * int64_t(words == LongHeaderWords ? LongHeaderWords : ShortHeaderWords);
    if (head.Size >= need) return "";
    return "the file ends inside the header (" + std::to_string(head.Size) + " of " + std::to_string(need) + " bytes)";
}

std::string LongImgHeaderText(const ImgFileHead& head) {
    const uint16_t words = head.Word(WordHeaderLength);
    const bool longHeader = head.Got >= 2 * ShortHeaderWords && words > LongHeaderWords;
    // Tested before the version, so a marked file is named XIMG whatever its version word holds.
    if (longHeader && head.Got >= 20 && std::memcmp(head.Bytes + 16, "XIMG", 4) == 0)
        return "an XIMG file, a GEM IMG variant with a palette header of its own (" + std::to_string(words) +
               " header words), which this filter does not read";
    if (longHeader && head.Word(WordVersion) == 1)
        return "a GEM IMG header of " + std::to_string(words) + " words, which this filter does not read";
    return "";
}

}  // namespace quarl
