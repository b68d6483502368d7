/*
 * Turns a small text file into virtual cameras, both as a list and as a stream of changes. The
 * source and the watcher read the file through the same parser and build device paths through the
 * same function, so the path in an arrival is the one Enumerate gives for that name. The watcher
 * remembers the names of its last read and reports only what differs from them.
 */
#include "CameraListFile.h"

#include <QFileInfo>
#include <sstream>

#include "CameraDevicePath.h"
#include "VirtualCamera.h"
#include "platform/datafile.h"

namespace lumeno::window {

namespace {

constexpr size_t kMaxListBytes = 64 * 1024;
constexpr size_t kMaxNameLength = 32;

// Compares against ASCII ranges, so the locale has no say in what a letter is. A line of 32
// characters can pass, one of 33 cannot, and a single space rejects the whole line.
bool IsCameraName(const std::string& line) {
  if (line.empty() || line.size() > kMaxNameLength) return false;
  for (const char c : line) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ReadCameraListFile(const std::string& path) {
  const platform::DataFileContent content = platform::ReadDataFile(path, kMaxListBytes);
  std::vector<std::string> names;
  // A failed read looks like an empty file, so Rescan then reports the removal of each camera it
  // knew.
  if (content.result != platform::DataFileResult::kRead) return names;
  std::istringstream lines(std::string(content.bytes.begin(), content.bytes.end()));
  for (std::string line; std::getline(lines, line);) {
    // getline removes only the line feed; the carriage return of a CRLF file would fail the name
    // check.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsCameraName(line)) names.push_back(line);
  }
  return names;
}

std::string ListedCameraDevicePath(const std::string& name) {
  return capture::BuildCameraDevicePath(capture::UsbCameraIds{"a088", "0820", "00", name});
}

CListedCameraSource::CListedCameraSource(std::unique_ptr<capture::ICameraSource> inner,
                                         std::string path)
    : inner_(std::move(inner)), path_(std::move(path)) {}

bool CListedCameraSource::Enumerate(std::vector<capture::CameraRecord>& cameras) {
  cameras.clear();
  if (inner_ && !inner_->Enumerate(cameras)) return false;
  for (const std::string& name : ReadCameraListFile(path_)) {
    capture::CameraRecord record = capture::VirtualCameraRecord();
    record.friendlyName += " " + name;
    record.devicePath = ListedCameraDevicePath(name);
    cameras.push_back(std::move(record));
  }
  return true;
}

CCameraListWatcher::CCameraListWatcher(std::string path, ChangeSink sink)
    : path_(std::move(path)), sink_(std::move(sink)) {
  // Cameras listed at construction are recorded without a report; the sink hears only of later
  // changes.
  for (const std::string& name : ReadCameraListFile(path_)) present_.insert(name);
  // The folder is watched too: an editor or a rename replaces the file.
  watcher_.addPath(QFileInfo(QString::fromStdString(path_)).absolutePath());
  watcher_.addPath(QString::fromStdString(path_));
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Rescan(); });
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { Rescan(); });
}

void CCameraListWatcher::Rescan() {
  const QString file = QString::fromStdString(path_);
  // QFileSystemWatcher drops a file that is deleted or replaced. Adding it again before the read
  // means that a write during the read still gives a signal.
  if (!watcher_.files().contains(file)) watcher_.addPath(file);
  std::set<std::string> now;
  for (const std::string& name : ReadCameraListFile(path_)) now.insert(name);
  // With {a, b} before and {b, c} now, the sink gets the removal of a, then the arrival of c, and
  // nothing for b.
  for (const std::string& name : present_)
    if (!now.contains(name)) sink_({capture::kCameraRemoval, ListedCameraDevicePath(name)});
  for (const std::string& name : now)
    if (!present_.contains(name)) sink_({capture::kCameraArrival, ListedCameraDevicePath(name)});
  present_ = std::move(now);
}

}  // namespace lumeno::window
