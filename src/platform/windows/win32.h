// The Win32 headers as the Windows forms of the platform layer include them:
// without the rarely used parts and without the min and max macros. Only
// files under src/platform/windows/ include this.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
