// The library's working folders: the intermediate directory (exported through
// ALGOAPI_SetIntermediateDir / ALGOAPI_GetIntermediateDir), the current debug
// directory that numbered debug images go to, and the path helpers.
//
// Both "/" and "\" separate components, so paths composed in the Windows form
// still name folders; the helpers write "/". They work in buffers of
// kPathBufferChars characters: a path of kPathBufferChars characters or more is
// refused rather than cut. Relative paths are taken relative to the current
// directory at the time of the call. No lock: see the callers.
#pragma once

#include <string>

constexpr int kPathBufferChars = 260;

// Creates every missing folder along path, the last component included.
// Existing folders are left as they are. Returns 1 when the whole path exists
// as folders afterwards; 0 for a null or too long path (nothing created), or at
// the first folder that cannot be created (the ones made before it remain).
int CreatePathDirectories(const wchar_t* path);

// The absolute path of a file with "." and ".." removed lexically and the
// separators made "/"; a relative path is joined to the current directory. The
// folder that will hold the file is created (a failure there is left for the
// caller's open to report). Returns "" for a null path, an unknown current
// directory, or when the joined path does not fit the buffer.
std::wstring CanonicalFilePath(const wchar_t* path);

// Sets the folder of the numbered debug images (null sets "") and creates it.
// Returns the result of CreatePathDirectories; the directory is set either way.
int SetCurrentDebugDirectory(const wchar_t* path);

// The current debug directory, initially "./Intermediate"; valid until the
// next SetCurrentDebugDirectory.
const wchar_t* GetCurrentDebugDirectory();
