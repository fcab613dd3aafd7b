#pragma once

// Sets up the C library's allocator for a window that must answer within a frame: freed small
// blocks are merged as they are freed instead of being kept aside, where the next large request
// of whichever thread comes along (the UI thread) would have to merge a million of them at once
// after a synchronisation drops the former records. Called first thing in main().
void tuneHeapForUiThread();
