#pragma once
// Strict UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF), shared by
// the JSON reader and the HTTP checks.
#include <QByteArrayView>
#include <cstddef>

// Length of the well-formed multi-byte sequence that starts at p (p < end), 0 when there is
// none there (an ASCII byte included).
std::size_t utf8SequenceLength(const char *p, const char *end);

bool isValidUtf8(QByteArrayView bytes);
