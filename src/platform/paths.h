#pragma once
#include <QString>

// Per-user directories named by the application identifier; empty when the platform has none.
QString appDataDir();
QString appCacheDir();

// The application's folders hold the inventory and the account: readable by their owner only.
// Sets dir to 0700 and each file directly in it to at most 0600 (owner's bits kept); nothing
// when dir is missing. Returns 0 or the errno of the first failure.
int restrictToOwner(const QString &dir);
