/*
 * Checks bytes for well-formed UTF-8 without decoding them to code points. isValidUtf8 steps over
 * ASCII itself and hands each other lead byte to utf8SequenceLength, whose answer is the distance
 * to advance or 0 to reject.
 */
#include "platform/utf8.h"

namespace {

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

} // namespace

std::size_t utf8SequenceLength(const char *p, const char *end)
{
    const auto c0 = static_cast<unsigned char>(p[0]);
    const std::ptrdiff_t left = end - p;
    auto at = [p](int i) { return static_cast<unsigned char>(p[i]); };
    if (c0 >= 0xC2 && c0 <= 0xDF)
        return left >= 2 && isContinuation(at(1)) ? 2 : 0;
    if (c0 >= 0xE0 && c0 <= 0xEF) {
        if (left < 3)
            return 0;
        // Some leads narrow the second byte. E0 80 80 would be an overlong U+0000, so E0 needs A0
        // or more; ED A0 80 would be the surrogate U+D800, so ED stops at 9F.
        const unsigned char c1 = at(1);
        const bool secondOk = c0 == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF)
                            : c0 == 0xED ? (c1 >= 0x80 && c1 <= 0x9F)
                                         : isContinuation(c1);
        return secondOk && isContinuation(at(2)) ? 3 : 0;
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
        if (left < 4)
            return 0;
        // F4 90 80 80 would be U+110000, hence the 8F limit.
        const unsigned char c1 = at(1);
        const bool secondOk = c0 == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF)
                            : c0 == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F)
                                         : isContinuation(c1);
        return secondOk && isContinuation(at(2)) && isContinuation(at(3)) ? 4 : 0;
    }
    return 0;
}

bool isValidUtf8(QByteArrayView bytes)
{
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8SequenceLength(p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}
