// "CameraDevice.xml": further USB cameras to accept. The document's first
// element, whatever its name, holds "USBCamera" elements with "vid" and "pid"
// attributes; each gives the path prefix "\\?\usb#vid_<vid>&pid_<pid>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumeno::capture {

// Read from the current directory.
inline constexpr char kCameraDeviceFileName[] = "CameraDevice.xml";

// The prefixes of xmlText's USBCamera elements in document order, up to (not
// including) the first whose vid or pid is missing or empty. Text that does
// not parse, or has no element, gives none. Never fails.
std::vector<std::string> ParseCameraDevicePrefixes(std::string_view xmlText);

// The same for the file at path; a missing, unreadable or oversized (over
// 1 MiB) file gives none, and so does anything but a regular file (a FIFO is
// not waited on).
std::vector<std::string> ReadCameraDevicePrefixes(const std::string& path);

}  // namespace lumeno::capture
