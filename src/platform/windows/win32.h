// The Win32 headers as the Windows forms of the platform layer and of the
// test support include them: without the rarely used parts and without the
// min and max macros. Code outside those Windows forms never includes this.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
