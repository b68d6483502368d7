/*
 * Expands to an export attribute under LUMENO_PLATFORM_BUILD, otherwise to nothing.
 */
#pragma once

#if defined(LUMENO_PLATFORM_BUILD)
/* Keeps the symbol exported even under -fvisibility=hidden. */
#define LUMENO_PLATFORM_API __attribute__((visibility("default")))
#else
#define LUMENO_PLATFORM_API
#endif
