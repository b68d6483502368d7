// Cameras plugged in and out without hardware: a text file names virtual
// cameras, one a line (letters, digits, '-' and '_'), and each line is a
// camera like the virtual one, at the device path with that name as its bus
// part. Writing the file plugs cameras in; removing lines unplugs them. The
// main window watches the file as it watches udev, so demonstrations and
// tests drive camera arrival and removal on machines without a camera.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CameraChanges.h"
#include "CameraSource.h"

namespace lumeno::window {

// The names in the file, in its order; lines that are not a name are left
// out. Empty when the file cannot be read.
std::vector<std::string> ReadCameraListFile(const std::string& path);

// The device path of the listed camera with that name.
std::string ListedCameraDevicePath(const std::string& name);

// Another source's cameras followed by those the file lists now.
class CListedCameraSource final : public capture::ICameraSource {
 public:
  CListedCameraSource(std::unique_ptr<capture::ICameraSource> inner, std::string path);
  bool Enumerate(std::vector<capture::CameraRecord>& cameras) override;

 private:
  std::unique_ptr<capture::ICameraSource> inner_;
  std::string path_;
};

// Watches the file and reports each camera that appears in it or leaves it.
class CCameraListWatcher final : public QObject {
 public:
  using ChangeSink = std::function<void(const capture::CameraChange&)>;
  CCameraListWatcher(std::string path, ChangeSink sink);

 private:
  void Rescan();

  std::string path_;
  ChangeSink sink_;
  std::set<std::string> present_;
  QFileSystemWatcher watcher_;
};

}  // namespace lumeno::window
