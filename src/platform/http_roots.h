#pragma once
#include <QByteArray>

// The public root authorities trusted for https, compiled in at build time (PEM).
QByteArray compiledRootCertificates();
int compiledRootCertificateCount();
