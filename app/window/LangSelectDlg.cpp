/*
 * Offers the interface languages in a list and stores the locale identifier that results. Each
 * list item carries its identifier as user data, so the choice depends on neither row order nor
 * the text shown. The dialog itself writes nothing; RunLanguageDialog does that after it closes.
 */
#include "LangSelectDlg.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QVBoxLayout>

#include "SettingsStore.h"
#include "StringMap.h"
#include "platform/messagebox.h"

namespace lumeno::window {

CLangSelectDlg::CLangSelectDlg(uint32_t current, QWidget* parent)
    : QDialog(parent), current_(current) {
  setWindowTitle(QStringLiteral("UI Language Option"));
  setObjectName(QStringLiteral("106"));
  auto* layout = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("10030"));
  for (const LanguageEntry& language : kLanguages) {
    auto* item = new QListWidgetItem(QString::fromUtf8(language.name), list_);
    item->setData(Qt::UserRole, language.localeId);
    // If no entry matches current, nothing is selected here and Chosen() falls back to current_.
    if (language.localeId == current) list_->setCurrentItem(item);
  }
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

uint32_t CLangSelectDlg::Chosen() const {
  const QListWidgetItem* item = list_->currentItem();
  // In Qt an item can be current without being selected, so both are checked before it counts as a
  // choice.
  return item != nullptr && item->isSelected() ? item->data(Qt::UserRole).toUInt() : current_;
}

uint32_t RunLanguageDialog(uint32_t current, QWidget* parent, HWND owner) {
  CLangSelectDlg dialog(current, parent);
  const uint32_t chosen = dialog.exec() == QDialog::Accepted ? dialog.Chosen() : current;
  WriteLocaleIdentifier(chosen);
  // Tested after the write, so the choice is already stored when the notice appears.
  if (chosen != current) {
    MessageBox(owner, app::LookupString(409).toStdString(), app::LookupString(406).toStdString(),
               MB_OK | MB_ICONINFORMATION);
  }
  return chosen;
}

}  // namespace lumeno::window
