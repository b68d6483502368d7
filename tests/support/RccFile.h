// Builds real Qt binary resource files (.rcc) for tests with Qt's own rcc
// tool, from file names and contents.
#pragma once

#include <QDir>
#include <QLibraryInfo>
#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace lumeno::test {

// Qt's rcc, or "" when this Qt installation has none.
inline std::string RccTool() {
  const QString tool = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/rcc";
  return std::filesystem::exists(tool.toStdString()) ? tool.toStdString() : std::string();
}

// Writes output (a binary resource file) holding files (name -> contents) at
// the root of its resources. false when rcc is missing or fails.
inline bool BuildRccFile(const std::filesystem::path& output,
                         const std::map<std::string, std::string>& files) {
  const std::string tool = RccTool();
  if (tool.empty()) return false;
  const std::filesystem::path staging = output.string() + ".staging";
  std::filesystem::create_directories(staging);
  std::string qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
  for (const auto& [name, contents] : files) {
    std::ofstream(staging / name, std::ios::binary) << contents;
    qrc += "<file>" + name + "</file>\n";
  }
  qrc += "</qresource>\n</RCC>\n";
  std::ofstream(staging / "module.qrc", std::ios::binary) << qrc;
  QProcess rcc;
  rcc.setWorkingDirectory(QString::fromStdString(staging.string()));
  rcc.start(QString::fromStdString(tool),
            {"--binary", "-o", QString::fromStdString(output.string()), "module.qrc"});
  const bool ok =
      rcc.waitForFinished(60000) && rcc.exitStatus() == QProcess::NormalExit && rcc.exitCode() == 0;
  std::error_code ec;
  std::filesystem::remove_all(staging, ec);
  return ok && std::filesystem::exists(output);
}

}  // namespace lumeno::test
