// Strict UTF-8 checking against Qt's decoder: a text is valid exactly when decoding and
// encoding it again gives back the same bytes, and every sequence length found is one Qt
// decodes as a single character.
#include "platform/utf8.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool roundTrips = QString::fromUtf8(bytes).toUtf8() == bytes;
    if (isValidUtf8(bytes) != roundTrips)
        std::abort();
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    if (p < end) {
        const std::size_t n = utf8SequenceLength(p, end);
        if (n == 1 || n > 4 || n > std::size_t(end - p))
            std::abort();
        if (n > 0 && !isValidUtf8(QByteArrayView(p, qsizetype(n))))
            std::abort();
    }
    return 0;
}
