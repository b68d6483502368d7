/*
 * Starts the program in a fixed order, runs the main window as a modal dialog and returns its
 * result as the exit status. The locale selects the resources and the string map is loaded from
 * them, both before the window is built.
 */
#include "LumenoApp.h"

#include <QApplication>

#include "AppDirectories.h"
#include "CommandLine.h"
#include "InstanceControl.h"
#include "LocaleIds.h"
#include "LumenoDlg.h"
#include "ScriptedMessageBoxes.h"
#include "SettingsStore.h"
#include "StringMap.h"
#include "TraceLog.h"
#include "platform/system.h"

namespace lumeno::window {

CLumenoApp::CLumenoApp(int argc, char** argv, ProgramOptions options)
    : argc_(argc), argv_(argv), options_(std::move(options)) {}

CLumenoApp::~CLumenoApp() = default;

int CLumenoApp::InitInstance() {
  // A second copy ends here, before it has opened the display or any file.
  if (app::ClaimProgramInstance(instance_) == platform::InstanceState::kRunning) return 0;
  app::StartTrace();
  QApplication application(argc_, argv_);
  app::SetUpAppDirectories();
  const uint32_t locale = ReadLocaleIdentifier(app::LocaleIdFromEnvironment().value_or(0));
  resources_ = app::ResourceModule::Choose(platform::ProgramDirectory(), locale);
  app::LoadStringMap(resources_);
  startedByAutorun_ = app::HasAutorunFlag(argc_, argv_);
  const std::unique_ptr<CScriptedMessageBoxes> answers = CScriptedMessageBoxes::FromEnvironment();

  int status = 0;
  {
    // The inner block destroys the dialog before the answers are reported and the trace stops,
    // while the QApplication and resources_ it uses still exist.
    MainWindowSetup setup;
    setup.options = options_;
    setup.startedByAutorun = startedByAutorun_;
    setup.resources = &resources_;
    setup.programDirectory = platform::ProgramDirectory();
    CLumenoDlg dialog(std::move(setup));
    status = dialog.DoModal();
    app::Trace(app::kTraceInfo, "CLumenoApp::InitInstance()");
  }
  if (answers) answers->Report();
  app::StopTrace();
  return status;
}

}  // namespace lumeno::window
