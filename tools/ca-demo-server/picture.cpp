// Generated photographs: flat-coloured still lifes drawn from a seed and encoded as PNG with a
// small deflate encoder (fixed Huffman codes, matches against the previous pixel and row).
#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "model.h"

namespace demo {

namespace {

// Turns a design number and a size into the bytes of a PNG picture of a simple painted scene.
// renderPicture makes a few seeded random choices, colours each pixel from them into raw rows, and
// then packs the rows: deflate compresses them through BitWriter, chunk wraps the pieces, and the
// checksums close them. A decoder depends on the bit order and on both checksums, so the encoding
// steps must follow the PNG, zlib and deflate formats exactly. versionSize gives the pixel size
// that goes with a version name.
class BitWriter {
public:
    void bits(uint32_t value, int count) {  // least significant bit first
        for (int i = 0; i < count; ++i) {
            acc_ |= ((value >> i) & 1u) << n_;
            if (++n_ == 8) flush();
        }
    }
    void huffman(uint32_t code, int length) {  // Huffman codes go most significant bit first
        for (int i = length - 1; i >= 0; --i) bits((code >> i) & 1u, 1);
    }
    // Pads the last byte with zero bits. The buffer is moved out, so the writer is used up after
    // this call.
    std::string finish() {
        if (n_) flush();
        return std::move(out_);
    }

private:
    void flush() {
        out_.push_back(static_cast<char>(acc_));
        acc_ = 0;
        n_ = 0;
    }
    std::string out_;
    uint32_t acc_ = 0;
    int n_ = 0;
};

// Writes one symbol of the fixed deflate alphabet, whose codes take 8, 9, 7 or 8 bits by range;
// values from 256 up are the end mark and the length symbols. Value 200 becomes 0x190 + 56 = 0x1C8
// in 9 bits.
void literal(BitWriter &w, int v) {
    if (v < 144) w.huffman(0x30 + v, 8);
    else if (v < 256) w.huffman(0x190 + v - 144, 9);
    else if (v < 280) w.huffman(v - 256, 7);
    else w.huffman(0xC0 + v - 280, 8);
}

// Takes a length of 3 to 258 and a distance of 1 to 32768; smaller values would run the searches
// below past the start of the tables. Length 20 has base 19, so symbol 269 and two extra bits
// holding 1; distance 511 has base 385, so code 17 and seven extra bits holding 126.
void match(BitWriter &w, int length, int distance) {
    static const int lbase[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lextra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int dbase[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int dextra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    int li = 28;
    while (lbase[li] > length) --li;
    literal(w, 257 + li);
    w.bits(static_cast<uint32_t>(length - lbase[li]), lextra[li]);
    int di = 29;
    while (dbase[di] > distance) --di;
    w.huffman(static_cast<uint32_t>(di), 5);
    w.bits(static_cast<uint32_t>(distance - dbase[di]), dextra[di]);
}

std::string deflate(const std::string &data, int stride) {
    BitWriter w;
    w.bits(1, 1);  // final block
    w.bits(1, 2);  // fixed Huffman codes
    const int n = static_cast<int>(data.size());
    int i = 0;
    while (i < n) {
        int bestLen = 0, bestDist = 0;
        // Only two distances are tried: 3 is the pixel to the left and stride is the same byte one
        // row up. On a tie the first one stays, and a distance that reaches before the data or
        // beyond the 32768-byte window is skipped.
        for (int dist : {3, stride}) {
            if (dist > i || dist > 32768) continue;
            // The copy may overlap its own output: after the first pixel of a run, equal pixels
            // match at distance 3 for up to 258 bytes.
            int len = 0;
            while (len < 258 && i + len < n && data[static_cast<size_t>(i + len)] == data[static_cast<size_t>(i + len - dist)]) ++len;
            if (len > bestLen) {
                bestLen = len;
                bestDist = dist;
            }
        }
        if (bestLen >= 3) {
            match(w, bestLen, bestDist);
            i += bestLen;
        } else {
            literal(w, static_cast<unsigned char>(data[static_cast<size_t>(i)]));
            ++i;
        }
    }
    literal(w, 256);
    return w.finish();
}

uint32_t crc32(const std::string &bytes, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t adler32(const std::string &bytes) {
    uint32_t a = 1, b = 0;
    for (unsigned char c : bytes) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void be32(std::string &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// The length counts the data alone while the CRC covers the type and the data; type must hold four
// characters.
void chunk(std::string &png, const char *type, const std::string &data) {
    be32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    be32(png, crc32(body));
}

struct Rgb {
    int r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
    return {static_cast<int>(a.r + (b.r - a.r) * t), static_cast<int>(a.g + (b.g - a.g) * t),
            static_cast<int>(a.b + (b.b - a.b) * t)};
}

}  // namespace

// Names not listed, among them preview170, get 170 by 128; a portrait large is 600 by 800.
std::pair<int, int> versionSize(const std::string &version, bool portrait) {
    std::pair<int, int> s{170, 128};
    if (version == "small") s = {240, 180};
    else if (version == "preview") s = {120, 90};
    else if (version == "medium") s = {400, 300};
    else if (version == "large") s = {800, 600};
    else if (version == "original") s = {1000, 750};
    if (portrait) std::swap(s.first, s.second);
    return s;
}

std::string renderPicture(int design, int width, int height) {
    // The picks below all draw from this one generator, so adding or reordering one changes the
    // later choices and with them the look of existing designs.
    std::mt19937 rng(static_cast<unsigned>(design) * 7919u + 17u);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const Rgb palette[] = {{196, 82, 52},  {42, 93, 140},  {214, 170, 62}, {74, 120, 82},  {140, 60, 110},
                                  {230, 224, 210}, {58, 52, 48},   {180, 196, 210}, {120, 84, 50},  {200, 120, 140}};
    const Rgb wallTop = palette[pick(0, 9)], wallBottom = mix(palette[pick(0, 9)], {250, 248, 240}, 0.5);
    const Rgb table = palette[pick(0, 9)], body = palette[pick(0, 9)], accent = palette[pick(0, 9)];
    const int kind = pick(0, 2);  // vase, frame, bowl
    const double horizon = 0.62 + pick(0, 10) / 100.0;
    const double cx = 0.35 + pick(0, 30) / 100.0;
    const int stripes = pick(3, 7);
    std::string raw;
    raw.reserve(static_cast<size_t>((width * 3 + 1) * height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        // Positions are fractions of the picture, so one design shows the same scene at each
        // version's size.
        const double v = (y + 0.5) / height;
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width;
            Rgb c;
            if (v < horizon) {
                c = mix(wallTop, wallBottom, std::floor(v / horizon * 8) / 8);  // banded light on the wall
            } else {
                c = mix(table, {20, 20, 20}, std::floor((v - horizon) / (1 - horizon) * 4) / 8);
            }
            // Scaling by the aspect ratio measures dx in picture heights, which keeps the shapes
            // unstretched in portrait and landscape.
            const double dx = (u - cx) * width / height;
            bool inside = false, decor = false;
            if (kind == 0) {  // vase: body ellipse, neck, band of decoration
                const double by = horizon - 0.22;
                inside = (dx * dx) / 0.03 + (v - by) * (v - by) / 0.045 < 1 ||
                         (std::abs(dx) < 0.06 && v > by - 0.33 && v < by);
                decor = inside && std::fmod(std::abs(v - by) * stripes * 6, 1.0) < 0.3;
            } else if (kind == 1) {  // framed picture on the wall
                inside = std::abs(dx) < 0.28 && v > 0.12 && v < horizon - 0.08;
                const bool canvas = std::abs(dx) < 0.22 && v > 0.18 && v < horizon - 0.14;
                decor = canvas && ((v - 0.18) + dx * 0.5 < 0.25);
                if (inside && !canvas) c = accent;
                else if (canvas) c = mix(body, {255, 255, 255}, 0.3);
                // Frame and canvas are already in c; leaving inside set would let the next step
                // paint the body colour over them.
                inside = false;
            } else {  // bowl on the table
                const double by = horizon - 0.02;
                inside = v < by && v > by - 0.2 && (dx * dx) / 0.09 + (v - by) * (v - by) / 0.04 < 1;
                decor = inside && static_cast<int>((dx + 1) * stripes * 4) % 2 == 0;
            }
            if (inside) c = decor ? accent : body;
            if (decor && kind == 1) c = accent;
            // A little grain so that pictures look less synthetic.
            const unsigned cell = static_cast<unsigned>(u * 170) * 7919u + static_cast<unsigned>(v * 170) * 104729u + static_cast<unsigned>(design);
            const unsigned hash = (cell ^ (cell >> 13)) * 2654435761u;
            // Six of 256 hash values, about 2 percent, shift all three channels by the same amount
            // from -6 to 6.
            if ((hash >> 24) < 6) {
                const int d = static_cast<int>((hash >> 8) % 13) - 6;
                c = {c.r + d, c.g + d, c.b + d};
            }
            raw.push_back(static_cast<char>(std::clamp(c.r, 0, 255)));
            raw.push_back(static_cast<char>(std::clamp(c.g, 0, 255)));
            raw.push_back(static_cast<char>(std::clamp(c.b, 0, 255)));
        }
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    be32(ihdr, static_cast<uint32_t>(width));
    be32(ihdr, static_cast<uint32_t>(height));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    chunk(png, "IHDR", ihdr);
    std::string z = "\x78\x01" + deflate(raw, width * 3 + 1);
    // The zlib trailer is the checksum of the uncompressed rows, filter bytes included, not of the
    // compressed stream.
    be32(z, adler32(raw));
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

}  // namespace demo
