#pragma once
#include <QString>

// Per-user directories named by the application identifier; empty when the platform has none.
QString appDataDir();
QString appCacheDir();
