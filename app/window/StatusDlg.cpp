#include "StatusDlg.h"

#include <QFormLayout>
#include <QLabel>

namespace lumeno::window {

CStatusDlg::CStatusDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Status Window"));
  setObjectName(QStringLiteral("109"));
  auto* layout = new QFormLayout(this);
  average_ = new QLabel(this);
  average_->setObjectName(QStringLiteral("10014"));
  recent_ = new QLabel(this);
  recent_->setObjectName(QStringLiteral("10013"));
  layout->addRow(QStringLiteral("AVG(FPS)"), average_);
  layout->addRow(QStringLiteral("Realtime FPS"), recent_);
  average_->setText(QStringLiteral("0.0"));
  recent_->setText(QStringLiteral("0.0"));
}

void CStatusDlg::ShowRates(float recent, float average) {
  average_->setText(QString::asprintf("%2.1f", static_cast<double>(average)));
  recent_->setText(QString::asprintf("%2.2f", static_cast<double>(recent)));
}

QString CStatusDlg::AverageText() const { return average_->text(); }
QString CStatusDlg::RecentText() const { return recent_->text(); }

}  // namespace lumeno::window
