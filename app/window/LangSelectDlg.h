// The language dialog (106): the five user-interface languages by their
// locale identifiers. The choice is stored whatever the button, and takes
// effect at the next start.
#pragma once

#include <QDialog>
#include <cstdint>

#include "platform/types.h"

class QListWidget;

namespace lumeno::window {

struct LanguageEntry {
  const char* name;  // UTF-8
  uint32_t localeId;
};

inline constexpr LanguageEntry kLanguages[] = {
    {"中文(简体)", 0x0804}, {"中文(繁体)", 0x0404}, {"English(US)", 0x0409},
    {"한글", 0x0412},       {"España", 0x040A},
};

class CLangSelectDlg final : public QDialog {
 public:
  // current: the locale start-up used; its entry is selected.
  CLangSelectDlg(uint32_t current, QWidget* parent);

  // The identifier OK takes: the selected entry's, or current without one.
  uint32_t Chosen() const;
  QListWidget* List() const { return list_; }

 private:
  uint32_t current_;
  QListWidget* list_ = nullptr;
};

// Runs the dialog, then writes the identifier (the chosen one after OK, the
// current one after Cancel) and, when it changed, says that it takes effect
// at the next start (string 409, caption 406). Returns the identifier
// written.
uint32_t RunLanguageDialog(uint32_t current, QWidget* parent, HWND owner);

}  // namespace lumeno::window
